// The client module against the real service, from node (a fetch that trusts the local root).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { missingTools, startService, fetchTrusting, TEST_SUBJECT } from "./fixture.mjs";
import { Quilmark, QuilmarkError, describeError } from "../quilmark.js";

const missing = missingTools();
const skip = missing ? `${missing} is missing` : false;

let service;
let qm;

before(async () => {
    if (skip) return;
    service = await startService({ origin: "https://ebank.example.com" });
    qm = new Quilmark({ ports: [service.port], fetch: fetchTrusting(service.caFile) });
    await qm.connect();
    await qm.setListCache(true);  // sign several times with one list
    const listed = await qm.listCertificates();
    assert.equal(listed.length, 1);
    assert.equal(listed[0].certDN, TEST_SUBJECT);
});

after(async () => {
    await service?.stop();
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
            assert.deepEqual(await qm.verifyAttached({ signed: attached }), { text, signerDN: TEST_SUBJECT });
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
