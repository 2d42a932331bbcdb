// The demo page in Debian's Chromium, driven by playwright-core, against the real service.
// The service's local root is trusted through a fresh NSS database in the browser's
// $HOME/.pki/nssdb (no flag that ignores certificate errors). The page is served at
// http://localhost:PORT, the origin the service is set to; the same page at
// http://127.0.0.1:PORT is another origin and must get nothing.
//   QUILMARK_BUILD_DIR      the build folder
//   QUILMARK_ARTIFACTS_DIR  where the screenshot goes (default: <build>/artifacts)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildDir, freePort, missingTools, startService } from "./fixture.mjs";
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

before(async () => {
    if (skip) return;
    webPort = await freePort();
    service = await startService({ origin: `http://localhost:${webPort}` });
    web = await startDemoServer({ host: "127.0.0.1", port: webPort });

    // Chromium on Linux reads locally trusted roots from $HOME/.pki/nssdb.
    browserHome = mkdtempSync(path.join(tmpdir(), "quilmark-browser-"));
    const nssdb = path.join(browserHome, ".pki/nssdb");
    mkdirSync(nssdb, { recursive: true });
    for (const argv of [
        ["certutil", "-d", `sql:${nssdb}`, "-N", "--empty-password"],
        ["certutil", "-d", `sql:${nssdb}`, "-A", "-t", "C,,", "-n", "Orvex Quilmark local root", "-i", service.caFile],
    ]) {
        const result = spawnSync(argv[0], argv.slice(1), { encoding: "utf8" });
        assert.equal(result.status, 0, `${argv.join(" ")}: ${result.stderr}`);
    }
    browser = await launch();
});

after(async () => {
    await browser?.close();
    await new Promise((resolve) => (web ? web.close(resolve) : resolve()));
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
