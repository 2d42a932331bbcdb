// The real service for the client's tests: a temporary folder holds the program (a link to the
// built one), its two configuration files, TLS material made by tools/make-tls-material.sh, and a
// fresh profile (HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR) into which build/quilmark-certs imports a
// self-signed RSA test certificate with a signature key.
//   QUILMARK_BUILD_DIR  the build folder (DravikPersonalQuilmarkCNG, quilmark-certs)
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, symlinkSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { request } from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const buildDir = path.resolve(process.env.QUILMARK_BUILD_DIR ?? path.join(sourceDir, "build"));

export const TEST_SUBJECT = "C=CN, O=Orvex Test Bank, CN=Demo Signer";

/** A TCP port on 127.0.0.1 that nobody listened on a moment ago. */
export function freePort() {
    return new Promise((resolve, reject) => {
        const server = createServer();
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

function run(argv, { input, env } = {}) {
    const result = spawnSync(argv[0], argv.slice(1), { input, env, encoding: "utf8", timeout: 60000 });
    if (result.status !== 0) {
        throw new Error(`${argv.join(" ")} failed (${result.status}): ${result.stderr}${result.error ?? ""}`);
    }
    return result.stdout;
}

/**
 * What the tests need and this machine lacks, or null. Under CI (CI=true) always null: there a
 * missing tool fails the tests instead of skipping them.
 */
export function missingTools({ browser = false } = {}) {
    if (process.env.CI === "true") return null;
    const needed = ["openssl"];
    if (browser) needed.push("/usr/bin/chromium", "certutil");
    for (const tool of needed) {
        if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) return tool;
    }
    for (const file of ["DravikPersonalQuilmarkCNG", "quilmark-certs"]) {
        if (!existsSync(path.join(buildDir, file))) return path.join(buildDir, file);
    }
    return null;
}

/** fetch for node that trusts `caFile` (node's own fetch takes no CA). */
export function fetchTrusting(caFile) {
    const ca = readFileSync(caFile);
    return (url, init = {}) => new Promise((resolve, reject) => {
        const req = request(url, {
            method: init.method ?? "GET", headers: init.headers, ca, signal: init.signal,
            // The service ends its header lines with a bare line feed, which browsers accept.
            insecureHTTPParser: true,
        }, (res) => {
            const chunks = [];
            res.on("data", (chunk) => chunks.push(chunk));
            res.on("end", () => {
                const body = Buffer.concat(chunks).toString("utf8");
                resolve({ status: res.statusCode, headers: res.headers, text: async () => body });
            });
            res.on("error", reject);
        });
        req.on("error", reject);
        req.end(init.body ?? undefined);
    });
}

// The service's log: the files of its ring in order.
function readLog(profileEnv) {
    const folder = path.join(profileEnv.XDG_DATA_HOME, "orvex-quilmark/Local/Temp");
    let text = "";
    for (let i = 0; i < 100; i++) {
        const file = path.join(folder, `OrvexQuilmarkCNGLog${i}`);
        if (!existsSync(file)) break;
        text += readFileSync(file, "utf8");
    }
    return text;
}

/**
 * Makes a key and a self-signed certificate for `subject` ("/C=CN/O=.../CN=...") and imports
 * them into MY of the service's profile as a user would: `quilmark-certs import-pfx`, with
 * `keySpec` when given (else the tool's own choice), and the certificate into ROOT so that its
 * signatures verify. `algorithm` "rsa" or "sm2".
 */
export function importSigner({ dir, profileEnv }, { subject, algorithm = "rsa", keySpec } = {}) {
    const pki = mkdtempSync(path.join(dir, "signer-"));
    const key = path.join(pki, "key.pem");
    const cert = path.join(pki, "cert.pem");
    if (algorithm === "sm2") {
        run(["openssl", "genpkey", "-algorithm", "SM2", "-out", key]);
        run(["openssl", "req", "-x509", "-key", key, "-sm3", "-days", "30", "-subj", subject, "-out", cert]);
    } else {
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", subject,
            "-keyout", key, "-out", cert]);
    }
    const p12 = path.join(pki, "signer.p12");
    run(["openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-passout", "pass:demo", "-out", p12]);
    const tool = path.join(buildDir, "quilmark-certs");
    run([tool, "import-pfx", p12, "--password-stdin", ...(keySpec ? ["--keyspec", String(keySpec)] : [])],
        { input: "demo\n", env: profileEnv });
    run([tool, "import", "ROOT", cert], { env: profileEnv });
    return readFileSync(cert, "utf8");
}

/**
 * Starts the service with the access-control value `origin`. Resolves to
 * { port, dir, caFile, profileEnv, pid, certPem, logText(), stop() } once "/PortRight" answers
 * over TLS. `signer: false` leaves MY empty.
 */
export async function startService({ origin, signer = true }) {
    const dir = mkdtempSync(path.join(tmpdir(), "quilmark-js-"));
    const home = path.join(dir, "home");
    const profileEnv = {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: path.join(home, ".local/share"),
        XDG_RUNTIME_DIR: path.join(dir, "runtime"),
    };
    mkdirSync(profileEnv.XDG_DATA_HOME, { recursive: true });
    mkdirSync(profileEnv.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });

    const port = await freePort();
    symlinkSync(path.join(buildDir, "DravikPersonalQuilmarkCNG"), path.join(dir, "DravikPersonalQuilmarkCNG"));
    writeFileSync(path.join(dir, "OrvexQuilmarkCNGPort.ini"), `[port1]\nport=${port}\n[tls]\npassphrase=40719352\n`);
    writeFileSync(path.join(dir, "OrvexQuilmarkCNGAccessControl.ini"), `[setting]\nvalue=${origin}\n`);
    run([path.join(sourceDir, "tools/make-tls-material.sh"), dir]);

    // The test certificate: a self-signed RSA certificate whose key signs (key spec 2).
    const certPem = signer ? importSigner({ dir, profileEnv }, { subject: "/C=CN/O=Orvex Test Bank/CN=Demo Signer", keySpec: 2 })
        : "";

    const child = spawn(path.join(dir, "DravikPersonalQuilmarkCNG"), [], {
        cwd: dir, env: profileEnv, stdio: ["ignore", "ignore", "pipe"],
    });
    let stderr = "";
    child.stderr.on("data", (chunk) => { stderr += chunk; });
    const caFile = path.join(dir, "cert/serverroot.pem");
    const stop = async () => {
        if (child.exitCode === null && child.signalCode === null) {
            const ended = new Promise((resolve) => child.once("exit", resolve));
            child.kill("SIGTERM");
            const timer = setTimeout(() => child.kill("SIGKILL"), 2000);
            await ended;
            clearTimeout(timer);
        }
        rmSync(dir, { recursive: true, force: true });
    };

    const fetch = fetchTrusting(caFile);
    // Until it answers, for as long as a machine busy with other builds may need.
    const deadline = Date.now() + 60000;
    while (Date.now() < deadline) {
        if (child.exitCode !== null) break;
        try {
            const reply = await fetch(`https://127.0.0.1:${port}/PortRight`);
            if ((await reply.text()).includes('"errorCode":"0"')) {
                return {
                    port, dir, caFile, profileEnv, pid: child.pid, stop,
                    certPem,
                    logText: () => readLog(profileEnv),
                };
            }
        } catch {
            // not listening yet
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await stop();
    throw new Error(`the service did not start: ${stderr}`);
}
