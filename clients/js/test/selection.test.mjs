// Choosing a certificate against the real service, from node: a store made the ordinary way (an
// RSA key imported with the tool's own key specification, an SM2 key), the page client
// documentation's example as it is written, and two tabs whose lists come between each other.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { buildDir, missingTools, startService, fetchTrusting, importSigner, sourceDir } from "./fixture.mjs";
import * as client from "../quilmark.js";

const { Quilmark, QuilmarkError } = client;

const missing = missingTools();
const skip = missing ? `${missing} is missing` : false;

const ALICE = "C=CN, O=Orvex Test Bank, CN=Alice";
const BOB = "C=CN, O=Orvex Test Bank, CN=Bob";
const SM2_SIGNER = "C=CN, O=Orvex Test Bank, CN=SM2 Signer";

let service;
let fetch;

// A tab: a client of its own on the same service. Every reply it gets is kept.
function tab() {
    const replies = [];
    const recording = async (url, init) => {
        const response = await fetch(url, init);
        const text = await response.text();
        replies.push({ path: new URL(url).pathname, text });
        return { ...response, text: async () => text };
    };
    const qm = new Quilmark({ ports: [service.port], fetch: recording });
    qm.replies = replies;
    return qm;
}

before(async () => {
    if (skip) return;
    service = await startService({ origin: "https://ebank.example.com", signer: false });
    fetch = fetchTrusting(service.caFile);
    // As a user imports them: the tool decides the key specification (an RSA key becomes an
    // exchange key, an SM2 key a signature key).
    importSigner(service, { subject: "/C=CN/O=Orvex Test Bank/CN=Alice" });
    importSigner(service, { subject: "/C=CN/O=Orvex Test Bank/CN=SM2 Signer", algorithm: "sm2" });
    importSigner(service, { subject: "/C=CN/O=Orvex Test Bank/CN=Bob" });
});

after(async () => {
    await service?.stop();
});

// The code block of the page client's documentation that uses the client, as written; only its
// import line is replaced, so that `connect` finds the test's service.
function readmeExample() {
    const readme = readFileSync(path.join(sourceDir, "docs", "page-client.md"), "utf8");
    const start = readme.indexOf('    import { connect, QuilmarkError } from "./quilmark.js";');
    assert.ok(start >= 0, "the documented client example");
    const lines = [];
    for (const line of readme.slice(start).split("\n")) {
        if (line !== "" && !line.startsWith("    ")) break;
        lines.push(line.slice(4));
    }
    return lines.join("\n").replace(/^import .*$/m, "");
}

test("the documented example signs and verifies with a store made the ordinary way", { skip }, async () => {
    const qm = tab();
    const shown = [];
    const AsyncFunction = (async () => {}).constructor;
    const run = new AsyncFunction("connect", "QuilmarkError", "show", readmeExample());
    await run(async () => { await qm.connect(); return qm; }, QuilmarkError,
        (...what) => shown.push(what));
    assert.deepEqual(shown, []);
    const verified = qm.replies.find((reply) => reply.path === "/QMAttachedVerify");
    assert.ok(verified, JSON.stringify(qm.replies.map((reply) => reply.path)));
    assert.match(verified.text, /"errorCode":"0"/);
});

test("every listed certificate signs with the grade and digest it allows", { skip }, async (t) => {
    const qm = tab();
    const certs = await qm.listCertificates();
    assert.deepEqual(certs.map((c) => [c.certDN, c.CertType, c.KeyUsage]).sort(), [
        [ALICE, "RSA", "encryption"], [BOB, "RSA", "encryption"], [SM2_SIGNER, "SM2", "signature"]]);
    for (const certificate of certs) {
        await t.test(certificate.certDN, async () => {
            const signed = await qm.signAttached({ text: "签名 test", certificate });
            assert.deepEqual(await qm.verifyAttached({ signed }),
                { text: "签名 test", content: new TextEncoder().encode("签名 test"), signerDN: certificate.certDN });
            const detached = await qm.signDetached({ text: "order 42", certificate });
            assert.equal(await qm.verifyDetached({ signed: detached, text: "order 42" }), true);
        });
    }
});

test("a certificate chosen in one tab signs even after another tab listed others", { skip }, async () => {
    const tabA = tab();
    const tabB = tab();
    const alice = (await tabA.listCertificates()).find((c) => c.certDN === ALICE);
    assert.ok(alice);
    // Tab B's list holds Bob alone: by position, tab A's "Alice" would now be Bob.
    const listedB = await tabB.listCertificates({ subject: "CN=Bob" });
    assert.deepEqual(listedB.map((c) => c.certDN), [BOB]);
    const signed = await tabA.signAttached({ text: "pay 100", certificate: alice });
    assert.equal((await tabA.verifyAttached({ signed })).signerDN, ALICE);
});

test("a certificate no longer in its store is refused, not replaced", { skip }, async () => {
    const qm = tab();
    const alice = (await qm.listCertificates()).find((c) => c.certDN === ALICE);
    const gone = { ...alice, certSN: "0000 0000 0000 0001" };
    await assert.rejects(qm.signAttached({ text: "x", certificate: gone }),
        (error) => error instanceof QuilmarkError && error.reason === "service" && error.code === "-20005");
    await assert.rejects(qm.signAttached({ text: "x", certificate: { index: 0 } }), TypeError);
});

test("each signature leaves an activity line, which quilmark-config activity shows", { skip }, async () => {
    const qm = tab();
    const alice = (await qm.listCertificates()).find((c) => c.certDN === ALICE);
    await qm.signDetached({ text: "secret order 4711", certificate: alice });
    const lines = service.logText().split("\n").filter((line) => line.includes(" KeyUse '"));
    const line = lines.at(-1);
    assert.match(line, new RegExp(`'local program \\| /QMDetachedSignDefaultDN \\| C=CN, O=Orvex Test Bank, CN=Alice \\| ${alice.certSN} \\| 0'`));
    assert.ok(lines.every((l) => !l.includes("4711")), "no data in the activity record");

    const config = spawnSync("sh", [path.join(buildDir, "packaging/generated/quilmark-config"), "activity", "3"],
        { env: service.profileEnv, encoding: "utf8" });
    assert.equal(config.status, 0, config.stderr);
    const rows = config.stdout.trimEnd().split("\n");
    assert.match(rows[0], /^when +origin +operation +outcome +certificate/);
    assert.equal(rows.length, 4, config.stdout);
    assert.match(rows.at(-1), new RegExp(`^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d +local program +/QMDetachedSignDefaultDN +done +${ALICE}; ${alice.certSN}$`));
});
