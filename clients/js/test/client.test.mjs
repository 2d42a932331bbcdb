// The client module against the real service, from node (a fetch that trusts the local root).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { closeSync, ftruncateSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { missingTools, startService, fetchTrusting, TEST_SUBJECT } from "./fixture.mjs";
import { Quilmark, QuilmarkError, Digest, describeError, formBody } from "../quilmark.js";

const missing = missingTools();
const skip = missing ? `${missing} is missing` : false;

let service;
let qm;
// The user's files that a page names: outside the service's own folders, which a page never
// reaches.
let userFiles;

before(async () => {
    if (skip) return;
    service = await startService({ origin: "https://ebank.example.com" });
    userFiles = mkdtempSync(path.join(tmpdir(), "quilmark-js-files-"));
    qm = new Quilmark({ ports: [service.port], fetch: fetchTrusting(service.caFile) });
    await qm.connect();
    await qm.setListCache(true);  // sign several times with one list
    const listed = await qm.listCertificates();
    assert.equal(listed.length, 1);
    assert.equal(listed[0].certDN, TEST_SUBJECT);
});

after(async () => {
    await service?.stop();
    if (userFiles) rmSync(userFiles, { recursive: true, force: true });
});

// Texts that a form encoder easily gets wrong: the service reads "+" as a plus sign (a
// URLSearchParams body would turn blanks into plus signs) and decodes every value twice.
const TEXTS = [
    ["chinese and a blank", "签名 test"],
    ["plus signs", "a+b+c"],
    ["percent escapes", "100% %41 %2B %zz"],
    ["reserved characters", "a=1&b=2;c?d#e/f"],
    ["line breaks", "line 1\r\nline 2\n"],
];

test("texts survive signing and verification exactly", { skip }, async (t) => {
    for (const [name, text] of TEXTS) {
        await t.test(name, async () => {
            const attached = await qm.signAttached({ text, certIndex: 0 });
            assert.deepEqual(await qm.verifyAttached({ signed: attached }),
                { text, content: new TextEncoder().encode(text), signerDN: TEST_SUBJECT });
            const detached = await qm.signDetached({ text, certIndex: 0, grade: 2 });
            assert.equal(await qm.verifyDetached({ signed: detached, text, grade: 2 }), true);
            await assert.rejects(qm.verifyDetached({ signed: detached, text: `${text}.`, grade: 2 }),
                (error) => error instanceof QuilmarkError && error.reason === "service");
        });
    }
});

test("a failure becomes an error with the code and its meaning", { skip }, async () => {
    const cases = [
        ["grade out of range", () => qm.signAttached({ text: "x", certIndex: 0, grade: 3 }), "-20084"],
        ["index past the list", () => qm.signDetached({ text: "x", certIndex: 7 }), "-20084"],
        ["not Base64", () => qm.verifyAttached({ signed: "abc" }), "-20002"],
        ["unknown digest name", () => qm.fileHash({ path: "/etc/hostname", algorithm: "sha1" }), "-20211"],
    ];
    for (const [name, call, code] of cases) {
        await assert.rejects(call(), (error) => {
            assert.ok(error instanceof QuilmarkError, name);
            assert.equal(error.reason, "service", name);
            assert.equal(error.code, code, name);
            assert.ok(error.message.endsWith(describeError(code)), `${name}: ${error.message}`);
            return true;
        });
    }
    assert.equal(describeError("-20084").length > 0, true);
    assert.match(describeError("167772167"), /^USB-key provider error 0x0A000007$/);
});

test("a reply that is not a JSON array is the banner", { skip }, async () => {
    await assert.rejects(qm.call("/QMNoSuchOperation"), (error) => error.reason === "banner");
});

test("replies without a result are told apart from empty lists", async () => {
    // A service that answers every request with `body`.
    const answering = (body) => new Quilmark({ port: 1, fetch: async () => ({ text: async () => body }) });
    assert.deepEqual(await answering("[]").listCertificates(), []);
    assert.deepEqual(await answering("[]").listUsbKeyCertificates({ provider: "p" }), []);
    const cases = [
        ["member object instead of a list", "[{}]", (q) => q.listUsbKeyCertificates({ provider: "p" }), "no-result"],
        ["no errorCode", "[{}]", (q) => q.usbKeySignAttached({ provider: "p", certIndex: 0, pin: "1", text: "x" }),
            "no-result"],
        ["banner", "Orvex Quilmark local signing service", (q) => q.signAttached({ text: "x", certIndex: 0 }), "banner"],
        ["provider code", '[{"errorCode":"167772167"}]', (q) => q.usbKeySignRaw({ provider: "p", certIndex: 0, pin: "1", text: "x" }),
            "service"],
    ];
    for (const [name, body, call, reason] of cases) {
        await assert.rejects(call(answering(body)), (error) => error.reason === reason, name);
    }
});

test("twice-encoded replies are decoded to their octets", { skip }, async () => {
    const bytes = new TextEncoder().encode("签名 100%");
    const encoded = await qm.base64Encode("签名 100%");
    assert.deepEqual(await qm.base64Decode(encoded), bytes);
    // Octets that are no UTF-8 text come back as they are.
    assert.deepEqual(await qm.base64Decode("_-8A"), Uint8Array.from([0xff, 0xef, 0x00]));
});

const webSafe = (buffer) => buffer.toString("base64").replace(/\+/g, "-").replace(/\//g, "_");

test("octets are sent as octets, and what is neither text nor octets is refused", { skip }, async () => {
    const octets = Uint8Array.of(0, 255, 1, 0x25, 0x2b);
    const signed = await qm.signAttached({ text: octets, certIndex: 0 });
    assert.deepEqual((await qm.verifyAttached({ signed })).content, octets);
    assert.equal(await qm.base64Encode(octets), webSafe(Buffer.from(octets)));
    // Other views of octets too.
    assert.equal(await qm.base64Encode(octets.buffer), webSafe(Buffer.from(octets)));
    for (const value of [[0, 255, 1], { a: 1 }, Symbol.iterator]) {
        assert.throws(() => formBody({ PlainText: value }), TypeError);
        await assert.rejects(qm.signAttached({ text: value, certIndex: 0 }), TypeError);
    }
    // The USB-key operations read up to a zero octet: refused before anything is sent.
    await assert.rejects(qm.usbKeySignAttached({ provider: "p", certIndex: 0, pin: "1", text: octets }), TypeError);
});

test("one digest vocabulary for signing, hash and fileHash", { skip }, async () => {
    const data = "签名 digest";
    const file = path.join(userFiles, "digest me.txt");
    writeFileSync(file, "签名 file digest\n");
    for (const [name, node] of [["SHA1", "sha1"], ["MD5", "md5"], ["SHA256", "sha256"], ["SM3", "sm3"]]) {
        const expected = webSafe(createHash(node).update(data).digest());
        assert.equal(await qm.hash({ text: data, digest: Digest[name] }), expected, name);
        assert.equal(await qm.fileHash({ path: file, digest: Digest[name] }),
            webSafe(createHash(node).update(readFileSync(file)).digest()), name);
    }
    // The object identifiers the service reads are accepted as well.
    assert.equal(await qm.hash({ text: data, digest: "1.2.156.10197.1.401" }),
        webSafe(createHash("sm3").update(data).digest()));
    const signed = await qm.signDetached({ text: data, certIndex: 0, digest: Digest.SHA1 });
    assert.equal(await qm.verifyDetached({ signed, text: data }), true);
});

test("an aborted file digest rejects at once and ends the service's work", { skip, timeout: 180000 }, async () => {
    // A sparse file far too large to digest during the test.
    const huge = path.join(userFiles, "huge.bin");
    const fd = openSync(huge, "w");
    ftruncateSync(fd, 64 * 1024 ** 3);
    closeSync(fd);
    const readSoFar = () => Number(/rchar:\s*(\d+)/.exec(readFileSync(`/proc/${service.pid}/io`, "utf8"))[1]);
    const before = readSoFar();
    const controller = new AbortController();
    const hashing = qm.fileHash({ path: huge, digest: Digest.SM3, signal: controller.signal });
    while (readSoFar() < before + 64 * 1024 * 1024) await new Promise((resolve) => setTimeout(resolve, 20));
    controller.abort();
    await assert.rejects(hashing, (error) => error.name === "AbortError");
    while (!service.logText().includes("file digest stopped after ")) {
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    // A signal aborted before the call sends nothing.
    await assert.rejects(qm.hash({ text: "x", signal: AbortSignal.abort() }), (error) => error.name === "AbortError");
});
