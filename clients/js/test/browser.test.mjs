// The demo page in Debian's Chromium, driven by playwright-core, against the real service.
// The service's local root is trusted through a fresh NSS database in the browser's
// $HOME/.pki/nssdb (no flag that ignores certificate errors). The page is served at
// http://localhost:PORT, the origin the service is set to; the same page at
// http://127.0.0.1:PORT is another origin and must get nothing.
//   QUILMARK_BUILD_DIR      the build folder
//   QUILMARK_ARTIFACTS_DIR  where the screenshot goes (default: <build>/artifacts)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildDir, freePort, missingTools, sourceDir, startService } from "./fixture.mjs";
import { startDemoServer } from "../demo/serve.mjs";

const missing = missingTools({ browser: true });
let chromium = null;
try {
    ({ chromium } = await import("playwright-core"));
} catch {
    // reported as a skip below
}
const skip = missing ? `${missing} is missing` : chromium ? false : "playwright-core is not installed (npm ci)";

const artifacts = path.resolve(process.env.QUILMARK_ARTIFACTS_DIR ?? path.join(buildDir, "artifacts"));
const TEXT = "签名 test: 100% a+b";

let service;
let web;
let webPort;
let browser;
let browserHome;
let policyServer;

const BROWSER_ARGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];

function launch(extraArgs = []) {
    return chromium.launch({
        executablePath: "/usr/bin/chromium",
        headless: true,
        timeout: 60000,
        env: { ...process.env, HOME: browserHome },
        args: [...BROWSER_ARGS, ...extraArgs],
    });
}

// A script-tag (JSONP) call from the page; resolves to the reply, or "banner" when the script
// loaded without calling back.
async function scriptCall(page, url) {
    return page.evaluate((address) => new Promise((resolve) => {
        const name = `jsonp${Math.random().toString(36).slice(2)}`;
        let reply = "banner";
        window[name] = (value) => { reply = value; };
        const script = document.createElement("script");
        script.onload = () => resolve(reply);
        script.onerror = () => resolve("not loaded");
        script.src = `${address}&callback=${name}`;
        document.head.append(script);
    }), url);
}

function certutil(args) {
    const argv = ["certutil", "-d", `sql:${path.join(browserHome, ".pki/nssdb")}`, ...args];
    const result = spawnSync(argv[0], argv.slice(1), { encoding: "utf8" });
    assert.equal(result.status, 0, `${argv.join(" ")}: ${result.stderr}`);
}

// Trusts a service's local root for websites in the browser's NSS database.
function trustRoot(caFile, nickname) {
    certutil(["-A", "-t", "C,,", "-n", nickname, "-i", caFile]);
}

before(async () => {
    if (skip) return;
    webPort = await freePort();
    service = await startService({ origin: `http://localhost:${webPort}` });
    web = await startDemoServer({ host: "127.0.0.1", port: webPort });
    policyServer = await startPolicyServer();

    // Chromium on Linux reads locally trusted roots from $HOME/.pki/nssdb.
    browserHome = mkdtempSync(path.join(tmpdir(), "quilmark-browser-"));
    const nssdb = path.join(browserHome, ".pki/nssdb");
    mkdirSync(nssdb, { recursive: true });
    certutil(["-N", "--empty-password"]);
    trustRoot(service.caFile, "Orvex Quilmark local root");
    browser = await launch();
});

after(async () => {
    await browser?.close();
    await new Promise((resolve) => (web ? web.close(resolve) : resolve()));
    await new Promise((resolve) => (policyServer ? policyServer.close(resolve) : resolve()));
    await service?.stop();
    if (browserHome) rmSync(browserHome, { recursive: true, force: true });
});

test("the demo page lists, signs and verifies from the allowed origin", { skip, timeout: 120000 }, async () => {
    const page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(`http://localhost:${webPort}/?ports=${service.port}`);
    await page.waitForSelector("body[data-state=ready]", { timeout: 30000 });

    const options = await page.locator("#certs option").allTextContents();
    assert.equal(options.length, 1);
    assert.match(options[0], /CN=Demo Signer/);
    assert.match(options[0], /RSA, signature/);

    await page.fill("#text", TEXT);
    await page.click("#sign");
    await page.waitForSelector("#verify:not([disabled])", { timeout: 30000 });
    await page.click("#verify");
    await page.waitForSelector("body[data-state=verified]", { timeout: 30000 });
    const result = await page.textContent("#result");
    assert.equal(result, `Signed and verified: the signature by ${"C=CN, O=Orvex Test Bank, CN=Demo Signer"} covers "${TEXT}".`);
    assert.equal(await page.locator("#banner").isHidden(), true);
    assert.equal(await page.locator(".steps .failed").count(), 0);
    // The activity record names this page's origin and the certificate whose key signed.
    assert.match(service.logText(), new RegExp(
        `KeyUse 'http://localhost:${webPort} \\| /QMAttachedSign \\| C=CN, O=Orvex Test Bank, CN=Demo Signer \\| `));

    // Script-tag calls work for this origin too: the page's Referer names it.
    const listed = await scriptCall(page, `https://127.0.0.1:${service.port}/QMGetCertsListInfo?CertStore=MY`);
    assert.ok(Array.isArray(listed) && listed.length === 1, JSON.stringify(listed));

    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, "demo-signed.png"), fullPage: true });
    assert.deepEqual(errors, []);
    await page.close();
});

test("a page of another origin gets the banner and runs nothing", { skip, timeout: 120000 }, async () => {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${webPort}/?ports=${service.port}`);
    await page.waitForSelector("body[data-state=blocked]", { timeout: 30000 });
    assert.equal(await page.getAttribute("#banner", "data-reason"), "origin-refused");
    assert.match(await page.textContent("#banner"), /serves another web site/);
    assert.equal(await page.locator("#certs").isDisabled(), true);
    assert.equal(await page.locator("#sign").isDisabled(), true);

    // The service answers this page's script requests with its banner, not with the list.
    const listed = await scriptCall(page, `https://127.0.0.1:${service.port}/QMGetCertsListInfo?CertStore=MY`);
    assert.equal(listed, "banner");
    await page.close();
});

test("a public page without Local Network Access is told what to ask for", { skip, timeout: 120000 }, async () => {
    // The demo server stands in for a bank's public site: bank.test resolves to it, and the
    // browser counts its address as public.
    const publicBrowser = await launch([`--host-resolver-rules=MAP bank.test 127.0.0.1`,
        `--ip-address-space-overrides=127.0.0.1:${webPort}=public`]);
    try {
        const page = await publicBrowser.newPage();
        await page.goto(`http://bank.test:${webPort}/?ports=${service.port}`);
        await page.waitForSelector("body[data-state=blocked]", { timeout: 30000 });
        assert.equal(await page.getAttribute("#banner", "data-reason"), "local-network-blocked");
        assert.match(await page.textContent("#banner"), /Local network access/);
    } finally {
        await publicBrowser.close();
    }
});

// What the client's connect() says in `page`: the port, or the error's reason and message.
async function connectFrom(page, port, options = {}) {
    return page.evaluate(async ({ servicePort, extra }) => {
        const { connect, QuilmarkError } = await import("/quilmark.js");
        try {
            const qm = await connect({ ports: [servicePort], ...extra });
            return { port: qm.port };
        } catch (error) {
            return error instanceof QuilmarkError ? { reason: error.reason, message: error.message }
                : { thrown: String(error) };
        }
    }, { servicePort: port, extra: options });
}

// A bank's page of its own: any "/NAME.html" is an empty page, sent with the policy of its
// "csp" query parameter; "/quilmark.js" is the client. Served from 127.0.0.1, an origin the
// test service does not allow.
function startPolicyServer() {
    const client = readFileSync(path.join(sourceDir, "clients/js/quilmark.js"));
    const server = createServer((request, response) => {
        const url = new URL(request.url, "http://x");
        if (url.pathname === "/quilmark.js") {
            response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" }).end(client);
            return;
        }
        const headers = { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" };
        const csp = url.searchParams.get("csp");
        if (csp) headers["Content-Security-Policy"] = csp;
        response.writeHead(200, headers).end("<!doctype html><title>bank</title><p>bank page</p>");
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function pageWithPolicy(csp) {
    const page = await browser.newPage();
    const query = csp ? `?csp=${encodeURIComponent(csp)}` : "";
    await page.goto(`http://127.0.0.1:${policyServer.address().port}/bank.html${query}`);
    return page;
}

test("a page whose CSP blocks the client is told so, not that the service is missing", { skip, timeout: 120000 }, async () => {
    const cases = [
        // The service refuses this origin; the script request that would tell so is blocked.
        ["script-src without the service", "default-src 'self'; connect-src 'self' https://127.0.0.1:*", /script-src/],
        // No request to the service is allowed at all.
        ["connect-src without the service", "default-src 'self'", /connect-src/],
    ];
    for (const [name, csp, directive] of cases) {
        const page = await pageWithPolicy(csp);
        const outcome = await connectFrom(page, service.port);
        assert.equal(outcome.reason, "blocked-by-page-policy", `${name}: ${JSON.stringify(outcome)}`);
        assert.match(outcome.message, directive, name);
        assert.match(outcome.message, /https:\/\/127\.0\.0\.1:\*/, name);
        await page.close();
    }
    // The same page without the policy learns that the service refuses its origin.
    const open = await pageWithPolicy(null);
    assert.equal((await connectFrom(open, service.port)).reason, "origin-refused");
    await open.close();
});

test("a service that takes the connection but does not answer is busy", { skip, timeout: 120000 }, async () => {
    const page = await pageWithPolicy(null);
    // Stopped, the service still accepts connections (the kernel does) but answers nothing, as
    // when it is occupied.
    process.kill(service.pid, "SIGSTOP");
    try {
        const outcome = await connectFrom(page, service.port, { probeTimeoutMs: 3000 });
        assert.equal(outcome.reason, "busy", JSON.stringify(outcome));
        assert.match(outcome.message, /busy/);
    } finally {
        process.kill(service.pid, "SIGCONT");
    }
    assert.equal((await connectFrom(page, service.port)).reason, "origin-refused");
    await page.close();
});

test("a service whose origin is not set yet says so to the page", { skip, timeout: 120000 }, async () => {
    const fresh = await startService({ origin: "" });
    let freshBrowser;
    try {
        // The browser trusts this service's local root too (read when the browser starts).
        trustRoot(fresh.caFile, "Orvex Quilmark fresh install root");
        freshBrowser = await launch();
        const page = await freshBrowser.newPage();
        await page.goto(`http://127.0.0.1:${policyServer.address().port}/bank.html`);
        const outcome = await connectFrom(page, fresh.port);
        assert.equal(outcome.reason, "no-origin-configured", JSON.stringify(outcome));
        assert.match(outcome.message, /quilmark-config origin http:\/\/127\.0\.0\.1:/);
    } finally {
        await freshBrowser?.close();
        await fresh.stop();
    }
});
