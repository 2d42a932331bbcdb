// Orvex Quilmark client for web pages: a dependency-free ES module.
//
// The service listens on https://127.0.0.1 on the first free port of its configured list. Every
// operation is a POST of a form-encoded body that needs no CORS preflight (a CORS-safelisted
// content type and no custom header); the reply is a JSON array. A reply whose "errorCode" is not
// "0" becomes a QuilmarkError.
//
//   import { connect } from "./quilmark.js";
//   const qm = await connect();                       // probes the default ports
//   const certs = await qm.listCertificates();        // the user's personal certificates
//   const signed = await qm.signAttached({ text: "签名 test", certIndex: certs[0].index });
//   const checked = await qm.verifyAttached({ signed });

/** The ports of the installed port file, in the order the service tries them. */
export const DEFAULT_PORTS = Object.freeze([18443, 18444, 18445, 18446, 18447, 18448, 18449, 18450, 18451]);

/**
 * The digests, one vocabulary for every function that takes one (signing, hash, fileHash, the
 * USB-key functions). The service names a digest by object identifier in some operations and by
 * name in others; the client sends each operation the form it reads. An object identifier is
 * accepted as well; any other text is sent as it is (the service refuses what it does not know).
 */
export const Digest = Object.freeze({
    SHA1: "SHA1",
    MD5: "MD5",
    SHA256: "SHA256",
    SM3: "SM3",
});

const DIGEST_OIDS = Object.freeze({
    SHA1: "1.3.14.3.2.26",
    MD5: "1.2.840.113549.2.5",
    SHA256: "2.16.840.1.101.3.4.2.1",
    SM3: "1.2.156.10197.1.401",
});

/** The object identifier of a digest given by name (Digest) or by identifier. */
export function digestOid(digest) {
    const text = String(digest);
    return Object.hasOwn(DIGEST_OIDS, text) ? DIGEST_OIDS[text] : text;
}

/** The name ("SHA256") of a digest given by name or by object identifier. */
export function digestName(digest) {
    const text = String(digest);
    const found = Object.entries(DIGEST_OIDS).find(([, oid]) => oid === text);
    return found ? found[0] : text;
}

/** Content-encryption algorithms for envelopes (object identifiers). */
export const Cipher = Object.freeze({
    DES_EDE3_CBC: "1.2.840.113549.3.7",
    AES128_CBC: "2.16.840.1.101.3.4.1.2",
    AES256_CBC: "2.16.840.1.101.3.4.1.42",
});

/** Short English meanings of the service's own error codes. */
export const ERROR_MEANINGS = Object.freeze({
    "-20000": "out of memory, or a file path too long",
    "-20001": "a required parameter is empty, or a general failure",
    "-20002": "a value is not valid Base64",
    "-20003": "Base64 encoding failed",
    "-20005": "the certificate is no longer in its store, or the search found none or several",
    "-20006": "the packed form data is not valid",
    "-20007": "the message is not a package the service recognises",
    "-20009": "the message names no signer certificate",
    "-20010": "bad signature, or a detached check of a package that carries content",
    "-20011": "a certificate is outside its validity period",
    "-20012": "a certificate is revoked",
    "-20013": "the certificate chain cannot be built",
    "-20015": "no private key for the certificate",
    "-20016": "a name or date of a certificate cannot be written as text",
    "-20017": "a signature in the certificate chain is invalid",
    "-20018": "a certificate store cannot be opened",
    "-20019": "the key's provider cannot be opened",
    "-20020": "signing the message failed",
    "-20021": "verifying the message failed",
    "-20022": "encrypting the message failed",
    "-20023": "hashing or decrypting failed",
    "-20026": "the name selects no certificate, or more than one",
    "-20027": "the key-provider information cannot be read",
    "-20028": "the public key cannot be imported",
    "-20029": "a hash cannot be created",
    "-20030": "hashing the data failed",
    "-20031": "signing the hash failed",
    "-20032": "the signature does not verify",
    "-20033": "unknown or unsupported algorithm",
    "-20035": "a certificate in the message cannot be read",
    "-20037": "the message cannot be decoded",
    "-20038": "not a SignedData of the expected form",
    "-20039": "the signed content is not of type data",
    "-20040": "the signature algorithm is not rsaEncryption",
    "-20041": "the hash size cannot be read",
    "-20042": "the digest value cannot be used",
    "-20043": "the digest value has the wrong size for its algorithm",
    "-20044": "an SM2 package given to an RSA hash check",
    "-20051": "the user cancelled on the key",
    "-20052": "the key waited too long",
    "-20053": "the certificate has no key-provider information",
    "-20054": "a structure cannot be encoded",
    "-20055": "a memory copy failed",
    "-20056": "form values and files together exceed 300 MiB",
    "-20058": "the system version cannot be read",
    "-20060": "a file is in use by another program",
    "-20061": "the certificate chain is incomplete",
    "-20080": "the certificate list cannot be created",
    "-20081": "a date or serial text cannot be converted",
    "-20082": "the listed certificate cannot be opened for this operation (list the certificates again)",
    "-20083": "the key type of the certificate cannot be read",
    "-20084": "an index, grade or flag out of its range, or no certificate list (list the certificates again)",
    "-20085": "the listed certificate names no store",
    "-20086": "the SM2 signature does not verify",
    "-20087": "the certificate is not signed by the given issuer",
    "-20088": "the message is neither RSA nor SM2",
    "-20089": "a file cannot be opened",
    "-20090": "a file's information cannot be read",
    "-20091": "a file is empty or its size cannot be read",
    "-20092": "a file path longer than 256 characters",
    "-20093": "a file cannot be written to the cache folder",
    "-20201": "the PIN is refused",
    "-20202": "the selected certificate is not an SM2 certificate of a USB key",
    "-20203": "the signature certificate cannot be read from the key",
    "-20204": "the key cannot start a digest",
    "-20205": "the key cannot digest the data",
    "-20206": "the key cannot finish the digest",
    "-20207": "the key cannot sign",
    "-20208": "the signature does not verify",
    "-20209": "the recipient certificate is not signed with SM2 and SM3",
    "-20210": "SM4 encryption failed",
    "-20211": "unknown digest algorithm",
    "-20212": "a read error while digesting a file",
    "-20215": "the library cannot be loaded",
    "-20216": "the library has no function of that name",
});

/** A short English meaning for an "errorCode" value. */
export function describeError(code) {
    const text = String(code);
    if (Object.hasOwn(ERROR_MEANINGS, text)) return ERROR_MEANINGS[text];
    if (/^-?\d+$/.test(text)) {
        const value = Number(text);
        if (value > 0) return `USB-key provider error 0x${value.toString(16).toUpperCase().padStart(8, "0")}`;
        return "an error of the service";
    }
    return text;  // the enrolment operations may answer a text of their own
}

/**
 * Why a call failed. `reason` is "service" when the service answered with an "errorCode" other
 * than "0" (then `code` holds it); otherwise one of:
 *   "unreachable"            no answer on any port: not running, or its local root not trusted;
 *   "busy"                   the service took the connection but gave no answer in time: it is
 *                            running and occupied (try again shortly);
 *   "local-network-blocked"  the browser blocks this public page from reaching this computer
 *                            until the user allows Local Network Access for the site;
 *   "blocked-by-page-policy" the page's own Content-Security-Policy kept the client from
 *                            reaching the service (connect-src) or from asking it why it
 *                            refused the page (script-src); see the README for the policy;
 *   "origin-refused"         the service answered, but its access-control setting names another
 *                            origin, so it ran nothing for this page;
 *   "no-origin-configured"   the service answered, but no web site may use it yet: its
 *                            access-control setting names no origin (a fresh install);
 *   "banner"                 the service answered with its banner instead of a result (unknown
 *                            path, or a request it could not read);
 *   "no-result"              the reply carries no "errorCode" (an operation this service does
 *                            not provide yet);
 *   "certificate-changed"    the certificate list no longer holds the certificate the page chose
 *                            (another tab listed other certificates meanwhile); list again;
 *   "timeout"                no reply in time.
 * A call whose AbortSignal fires rejects with the signal's reason (an AbortError), not with a
 * QuilmarkError.
 */
export class QuilmarkError extends Error {
    constructor(reason, message, { code = null, path = null, reply = null } = {}) {
        super(message);
        this.name = "QuilmarkError";
        this.reason = reason;
        this.code = code;
        this.path = path;
        this.reply = reply;
    }
}

// ---- encoding ----------------------------------------------------------------------------

// The twice-encoded form of octets: each one as "%25" and two hex digits.
function octetsTwiceEncoded(bytes) {
    let out = "";
    for (const byte of bytes) out += `%25${byte.toString(16).toUpperCase().padStart(2, "0")}`;
    return out;
}

// Octets given as a Uint8Array, another typed-array view or an ArrayBuffer; null for anything
// else.
function asOctets(value) {
    if (value instanceof Uint8Array) return value;
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    return null;
}

/**
 * The form body for `params`. The service decodes every value twice, so each value is encoded
 * twice with encodeURIComponent: a blank, a "+" and a "%" all arrive as the page wrote them.
 * (URLSearchParams writes a blank as "+", which the service keeps as a plus sign.) Octets (a
 * Uint8Array, another typed array or an ArrayBuffer) arrive as those octets; strings, numbers
 * and booleans as their text; any other value is refused with a TypeError rather than sent as
 * its String() form ("0,255,1", "[object Object]").
 */
export function formBody(params) {
    const pairs = [];
    for (const [name, value] of Object.entries(params)) {
        if (value === undefined || value === null) continue;
        const octets = asOctets(value);
        let encoded;
        if (octets) {
            encoded = octetsTwiceEncoded(octets);
        } else if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") {
            encoded = encodeURIComponent(encodeURIComponent(String(value)));
        } else {
            throw new TypeError(`${name}: a string or octets (Uint8Array) is needed, not ${Object.prototype.toString.call(value)}`);
        }
        pairs.push(`${encodeURIComponent(name)}=${encoded}`);
    }
    return pairs.join("&");
}

function hexValue(c) {
    if (c >= 48 && c <= 57) return c - 48;
    if (c >= 65 && c <= 70) return c - 55;
    if (c >= 97 && c <= 102) return c - 87;
    return -1;
}

function percentDecodeBytes(bytes) {
    const out = [];
    for (let i = 0; i < bytes.length; i++) {
        if (bytes[i] === 37 && i + 2 < bytes.length) {
            const high = hexValue(bytes[i + 1]);
            const low = hexValue(bytes[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out.push(bytes[i]);
    }
    return out;
}

/** The octets of a member that the service percent-encoded twice. */
export function decodeTwiceToBytes(value) {
    const ascii = Array.from(String(value ?? ""), (ch) => ch.charCodeAt(0) & 0xff);
    return Uint8Array.from(percentDecodeBytes(percentDecodeBytes(ascii)));
}

/** The text (UTF-8) of a member that the service percent-encoded twice. */
export function decodeTwice(value) {
    return new TextDecoder("utf-8").decode(decodeTwiceToBytes(value));
}

/** Standard Base64 for web-safe Base64 ("-" and "_" back to "+" and "/"). */
export function fromWebSafeBase64(text) {
    return String(text).replace(/-/g, "+").replace(/_/g, "/");
}

/** The octets of a standard or web-safe Base64 text. */
export function base64ToBytes(text) {
    const binary = atob(fromWebSafeBase64(text).replace(/[^A-Za-z0-9+/=]/g, ""));
    return Uint8Array.from(binary, (ch) => ch.charCodeAt(0));
}

// ---- reaching the service ----------------------------------------------------------------

const LIST_MEMBERS = ["certDN", "issuerDN", "validBegin", "validEnd", "certSN", "CertStore", "KeyUsage", "CertType"];

// Permission names under which Chromium has offered Local Network Access; the first one the
// browser knows answers.
const LOCAL_NETWORK_PERMISSIONS = ["loopback-network", "local-network-access", "local-network"];

/**
 * The state of the browser's Local Network Access permission for this page: "granted", "denied",
 * "prompt", or "unsupported" when the browser has no such permission (browsers that send a
 * private-network preflight instead, which the service answers, or that check nothing).
 */
export async function localNetworkPermission() {
    const permissions = globalThis.navigator?.permissions;
    if (!permissions?.query) return "unsupported";
    for (const name of LOCAL_NETWORK_PERMISSIONS) {
        try {
            const status = await permissions.query({ name });
            return status.state;
        } catch {
            // not a permission this browser knows
        }
    }
    return "unsupported";
}

// True when the page itself comes from this computer, where the browser asks no Local Network
// Access permission for reaching 127.0.0.1 (a page of a private network address needs it too).
function pageIsLocal() {
    const host = globalThis.location?.hostname ?? "";
    return host === "localhost" || host.endsWith(".localhost") || /^127\./.test(host) || host === "[::1]";
}

// What the service answers a page's script request with while no origin may use it.
const NO_ORIGIN_NOTICE = "no web site may use it: no origin is set";

let scriptCounter = 0;

/**
 * Loads https://HOST:PORT/PATH?callback=... in a script tag (JSONP). Resolves to the reply, or to
 * the string "banner" when the script loaded but never called back (the service answered with
 * its banner, which is what a refused origin gets); rejects when the script could not be loaded.
 */
function scriptCall(baseUrl, path, params, timeoutMs) {
    const doc = globalThis.document;
    if (!doc) return Promise.reject(new Error("no document"));
    const name = `__quilmarkReply${Date.now()}_${scriptCounter++}`;
    return new Promise((resolve, reject) => {
        const script = doc.createElement("script");
        let settled = false;
        let reply;
        const finish = (fn, value) => {
            if (settled) return;
            settled = true;
            clearTimeout(timer);
            delete globalThis[name];
            script.remove();
            fn(value);
        };
        const timer = setTimeout(() => finish(reject, new Error("timeout")), timeoutMs);
        globalThis[name] = (value) => {
            reply = value;
        };
        script.onload = () => finish(resolve, reply === undefined ? "banner" : reply);
        script.onerror = () => finish(reject, new Error("not loaded"));
        const query = formBody(params);
        script.src = `${baseUrl}${path}?${query ? `${query}&` : ""}callback=${name}`;
        doc.head.appendChild(script);
    });
}

// One POST of the form body `body`, under the page's AbortSignal and the client's time limit. Rejects with the signal's
// reason when the page aborts, and with a "TimeoutError" when the limit passes.
async function postForm(fetchFn, url, body, timeoutMs, signal) {
    signal?.throwIfAborted();
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
        timedOut = true;
        controller.abort();
    }, timeoutMs);
    const onAbort = () => controller.abort(signal.reason);
    signal?.addEventListener("abort", onAbort, { once: true });
    try {
        const response = await fetchFn(url, {
            method: "POST",
            // A CORS-safelisted content type: no preflight, which the service would not answer.
            headers: { "Content-Type": "application/x-www-form-urlencoded; charset=UTF-8" },
            body,
            signal: controller.signal,
            cache: "no-store",
        });
        return await response.text();
    } catch (error) {
        if (signal?.aborted) throw signal.reason;
        if (timedOut) {
            const timeout = new Error(`no reply within ${timeoutMs} ms`);
            timeout.name = "TimeoutError";
            throw timeout;
        }
        throw error;
    } finally {
        clearTimeout(timer);
        signal?.removeEventListener("abort", onAbort);
    }
}

function isTimeout(error) {
    return error?.name === "TimeoutError";
}

// The page's Content-Security-Policy refusals of requests to `host` while the client finds the
// service. The browser reports them as "securitypolicyviolation" events, which may come a little
// after the refused request has failed: `settled` waits for those.
function watchPolicyViolations(host) {
    const doc = globalThis.document;
    const seen = [];
    if (!doc?.addEventListener) return { seen, settled: async () => seen, stop() {} };
    const listener = (event) => {
        if (String(event.blockedURI ?? "").startsWith(`https://${host}`)) seen.push(event);
    };
    doc.addEventListener("securitypolicyviolation", listener);
    return {
        seen,
        settled: () => new Promise((resolve) => setTimeout(() => resolve(seen), 100)),
        stop: () => doc.removeEventListener("securitypolicyviolation", listener),
    };
}

function policyError(events) {
    const directives = [...new Set(events.map((event) => event.effectiveDirective || event.violatedDirective))];
    return new QuilmarkError("blocked-by-page-policy",
        `This page's Content-Security-Policy (${directives.join(", ")}) keeps it from reaching the signing service ` +
        "on this computer: allow https://127.0.0.1:* in connect-src (and in script-src, so that the client can " +
        "tell why the service refuses a page).");
}

// A certificate-list entry as listCertificates gives it (or a plain object with the same members).
function isListedCertificate(certificate) {
    return certificate !== null && typeof certificate === "object" && typeof certificate.certDN === "string" &&
        typeof certificate.certSN === "string";
}

// The grade and digest a signature with `certificate` takes unless the page names them: SM2
// certificates sign with grade 2 (the service's own encoder) and SM3; RSA ones with grade 1 and
// SHA-256, which every RSA key of the stores can sign with.
function signingDefaults(certificate) {
    if (certificate?.CertType === "SM2") return { grade: 2, digest: Digest.SM3 };
    return { grade: 1, digest: Digest.SHA256 };
}

// "Keyspec" of a listed certificate: 2 for a signature key, 1 for an exchange key.
function keySpecOf(certificate) {
    if (certificate.KeyUsage === "signature") return 2;
    if (certificate.KeyUsage === "encryption") return 1;
    return undefined;
}

// The grade that checks a SignedData: 2 for SM2 packages (which carry SM3's identifier) and for
// the gzip form, which only grade 2 writes; 1 otherwise.
function verifyGradeOf(signed) {
    let octets;
    try {
        octets = base64ToBytes(signed);
    } catch {
        return 1;  // not Base64: the service says so
    }
    if (octets[0] === 0x1f && octets[1] === 0x8b) return 2;
    const sm3 = [0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x83, 0x11];
    for (let i = 0; i + sm3.length <= octets.length; i++) {
        if (sm3.every((byte, k) => octets[i + k] === byte)) return 2;
    }
    return 1;
}

/** One connection to the service: its address, and a function for every common operation. */
export class Quilmark {
    /**
     * @param {object} [options]
     * @param {number[]} [options.ports] candidate ports, in the service's order
     * @param {string} [options.host] "127.0.0.1"
     * @param {number} [options.timeoutMs] per request, 30 s by default (signing may wait for a key)
     * @param {Function} [options.fetch] a fetch function (the page's own by default)
     */
    constructor(options = {}) {
        this.ports = (options.ports ?? DEFAULT_PORTS).map(Number);
        this.host = options.host ?? "127.0.0.1";
        this.timeoutMs = options.timeoutMs ?? 30000;
        this.probeTimeoutMs = options.probeTimeoutMs ?? 5000;
        this.fetch = options.fetch ?? globalThis.fetch?.bind(globalThis);
        this.port = options.port ?? null;
    }

    /** "https://127.0.0.1:PORT" once connected. */
    get baseUrl() {
        return this.port ? `https://${this.host}:${this.port}` : null;
    }

    /**
     * Finds the service: asks "/PortRight" on every candidate port and keeps the first port, in
     * the configured order, that answers [{"errorCode":"0"}]. When none does, throws a
     * QuilmarkError whose reason says what to tell the user. `signal` aborts the search.
     */
    async connect({ signal } = {}) {
        const policy = watchPolicyViolations(this.host);
        try {
            const answers = await Promise.all(this.ports.map(async (port) => {
                try {
                    const text = await postForm(this.fetch, `https://${this.host}:${port}/PortRight`, "",
                        this.probeTimeoutMs, signal);
                    return JSON.parse(text)?.[0]?.errorCode === "0" ? "answered" : "other";
                } catch (error) {
                    if (signal?.aborted) throw error;
                    return isTimeout(error) ? "silent" : "failed";
                }
            }));
            const found = answers.indexOf("answered");
            if (found >= 0) {
                this.port = this.ports[found];
                return this.port;
            }
            throw await this.diagnose({ silent: answers.includes("silent"), policy });
        } finally {
            policy.stop();
        }
    }

    // Why no port answered a fetch. `silent`: a port took the connection and gave no answer in
    // time. `policy`: the page's CSP refusals seen meanwhile.
    async diagnose({ silent = false, policy = null } = {}) {
        const permission = await localNetworkPermission();
        if (!pageIsLocal() && (permission === "denied" || permission === "prompt")) {
            if (globalThis.isSecureContext === false) {
                return new QuilmarkError("local-network-blocked",
                    "The browser does not let this page reach the signing service on this computer: " +
                    "only pages served over HTTPS may ask the user for \"Local network access\".");
            }
            return new QuilmarkError("local-network-blocked",
                "The browser does not let this page reach the signing service on this computer. " +
                "Ask the user to allow \"Local network access\" for this site (in the browser's prompt, " +
                "or in the site settings next to the address bar), then reload the page.");
        }
        if (silent) {
            return new QuilmarkError("busy",
                "The signing service is running but did not answer in time: it is busy with another request. " +
                "Try again in a moment.");
        }
        const watch = policy ?? watchPolicyViolations(this.host);
        try {
            if ((await watch.settled()).length > 0) return policyError(watch.seen);
            if (globalThis.document) {
                // Script requests carry no Origin header and are judged by the page's Referer, so
                // they tell "refused this page" apart from "not there".
                for (const port of this.ports) {
                    let reply;
                    try {
                        reply = await scriptCall(`https://${this.host}:${port}`, "/PortRight", {}, this.probeTimeoutMs);
                    } catch {
                        continue;  // nothing on this port, its certificate is not trusted, or the CSP
                    }
                    if (typeof reply === "string" && reply.includes(NO_ORIGIN_NOTICE)) {
                        return new QuilmarkError("no-origin-configured",
                            `The signing service answered on port ${port}, but no web site may use it yet: its ` +
                            "access-control setting names no origin. The user or the bank's installer names the " +
                            `bank's site with "quilmark-config origin ${globalThis.location?.origin ?? "https://..."}".`);
                    }
                    if (reply === "banner") {
                        return new QuilmarkError("origin-refused",
                            `The signing service answered on port ${port} but serves another web site: ` +
                            `its access-control setting does not name ${globalThis.location?.origin ?? "this page's origin"}, ` +
                            "so it ran nothing for this page.");
                    }
                }
                if ((await watch.settled()).length > 0) return policyError(watch.seen);
            }
        } finally {
            if (!policy) watch.stop();
        }
        return new QuilmarkError("unreachable",
            "The signing service does not answer on this computer: it is not running, or this browser " +
            "does not trust its local root certificate.");
    }

    /**
     * Runs the operation at `path` with `params` and returns the parsed reply array. Throws a
     * QuilmarkError for a banner reply, and for an "errorCode" other than "0" unless
     * `expectErrorCode` is false (operations that answer without one).
     */
    async call(path, params = {}, { expectErrorCode = true, signal } = {}) {
        const body = formBody(params);  // a TypeError before anything is sent
        if (!this.port) await this.connect({ signal });
        let text;
        const policy = watchPolicyViolations(this.host);
        try {
            text = await postForm(this.fetch, `${this.baseUrl}${path}`, body, this.timeoutMs, signal);
        } catch (error) {
            if (signal?.aborted) throw error;
            if (isTimeout(error)) throw new QuilmarkError("timeout", `${path}: no reply in time`, { path });
            throw await this.diagnose({ policy });
        } finally {
            policy.stop();
        }
        let reply;
        try {
            reply = JSON.parse(text);
        } catch {
            reply = null;
        }
        if (!Array.isArray(reply)) {
            throw new QuilmarkError("banner", `${path}: the service refused the request (${text.trim().slice(0, 80)})`,
                { path, reply: text });
        }
        const first = reply[0];
        const code = first && typeof first === "object" ? first.errorCode : undefined;
        if (code !== undefined && code !== "0") {
            throw new QuilmarkError("service", `${path}: ${code} ${describeError(code)}`, { code, path, reply });
        }
        if (code === undefined && expectErrorCode) {
            throw new QuilmarkError("no-result", `${path}: the service gave no result (an operation it does not provide?)`,
                { path, reply });
        }
        return reply;
    }

    // The member object of a reply.
    async members(path, params, options) {
        const reply = await this.call(path, params, options);
        return reply[0] ?? {};
    }

    // A certificate list reply, decoded, each entry with its position.
    async list(path, params, options = {}) {
        const reply = await this.call(path, params, { ...options, expectErrorCode: false });
        if (reply.some((entry) => entry?.certDN === undefined)) {
            // A list is "[]" or certificate entries; "[{}]" is no answer at all.
            throw new QuilmarkError("no-result", `${path}: the service gave no list (an operation it does not provide?)`,
                { path, reply });
        }
        return reply.map((entry, index) => {
            const out = { index };
            for (const name of LIST_MEMBERS) out[name] = decodeTwice(entry[name]);
            return out;
        });
    }

    // ---- service ----

    /** The service's version text. */
    async getVersion({ signal } = {}) {
        const reply = await this.call("/GetVersion", {}, { expectErrorCode: false, signal });
        return reply[0]?.Version ?? "";
    }

    // ---- certificate-store certificates ----

    /**
     * The certificates of the user's stores. The service keeps one list for every page: give the
     * signing functions an entry of this list as `certificate` (safe when other tabs list too);
     * a bare `certIndex` names a position in the list the service last made, for whichever page.
     */
    listCertificates({ stores = "MY", subject, issuer, serial, keySpec, signal } = {}) {
        return this.list("/QMGetCertsListInfo", {
            CertStore: Array.isArray(stores) ? stores.join(",") : stores,
            defultDN: Array.isArray(subject) ? subject.join("|") : subject,
            IssuerDN: Array.isArray(issuer) ? issuer.join("|") : issuer,
            CertSN: serial,
            Keyspec: keySpec,
        }, { signal });
    }

    /** Keeps the certificate list across operations (true) or ends it after each (false). */
    async setListCache(keep, { signal } = {}) {
        await this.call("/QMSetCertsListInfoCache", { IsStore: keep ? "true" : "false" }, { signal });
    }

    /** Base64 (standard alphabet) of a listed certificate's DER encoding; "" when none. */
    async certificate(certIndex, { signal } = {}) {
        const members = await this.members("/QMGetCertInfoForIndex", { CertIndex: certIndex },
            { expectErrorCode: false, signal });
        return members.CertInfoData ?? "";
    }

    /** A listed certificate's public key as upper-case hex pairs; "" when none. */
    async publicKey(certIndex, { signal } = {}) {
        const members = await this.members("/QMGetCertPublicKeyInfoForIndex", { CertIndex: certIndex },
            { expectErrorCode: false, signal });
        return members.CertPublicKeyInfoData ?? "";
    }

    // ---- signing and verification ----

    // A store signature: with a listed `certificate`, one request selects it by its store,
    // subject, issuer and serial and signs (the "DefaultDN" operations), so no other page's list
    // can come between; with a bare `certIndex`, the position in the service's current list.
    async storeSign(path, { text, certificate, certIndex, digest, grade, signal }) {
        if (certificate !== undefined && !isListedCertificate(certificate)) {
            throw new TypeError("certificate: an entry of listCertificates is needed");
        }
        const defaults = signingDefaults(certificate);
        const params = {
            PortGrade: grade ?? defaults.grade,
            PlainText: text,
            DigestArithmetic: digestOid(digest ?? defaults.digest),
        };
        if (!certificate) {
            const members = await this.members(path, { ...params, CertIndex: certIndex }, { signal });
            return members.signedData;
        }
        if (certificate.certDN.includes("|")) {
            throw new TypeError("certificate: a subject holding \"|\" cannot be selected by name; use certIndex");
        }
        const members = await this.members(`${path}DefaultDN`, {
            ...params,
            CertStore: certificate.CertStore || "MY",
            defultDN: certificate.certDN,
            IssuerDN: certificate.issuerDN,
            CertSN: certificate.certSN,
            Keyspec: keySpecOf(certificate),
            CertStoreType: 1,  // grade 2: search "CertStore" as given
        }, { signal });
        return members.signedData;
    }

    /**
     * PKCS#7 SignedData carrying `text` (a string, sent as UTF-8, or octets); web-safe Base64.
     * Name the signer by `certificate` (an entry of listCertificates: selected by name and serial
     * in the same request, safe across tabs; grade and digest follow from it unless given) or by
     * `certIndex` (grade 1 and SHA-256 unless given).
     */
    signAttached(options) {
        return this.storeSign("/QMAttachedSign", options);
    }

    /** PKCS#7 SignedData over `text`, without it; web-safe Base64. Options as signAttached. */
    signDetached(options) {
        return this.storeSign("/QMDetachedSign", options);
    }

    /**
     * Checks an attached SignedData: { text, content, signerDN } (`content` the signed octets,
     * `text` the same read as UTF-8). Throws when it does not verify. `grade` follows from the
     * package (2 for SM2) unless given.
     */
    async verifyAttached({ signed, grade, sm2IssuerCert, signal }) {
        const members = await this.members("/QMAttachedVerify",
            { PortGrade: grade ?? verifyGradeOf(signed), signedMsg: signed, SM2IssuerCert: sm2IssuerCert },
            { signal });
        const content = decodeTwiceToBytes(members.PlainText);
        return { text: new TextDecoder("utf-8").decode(content), content, signerDN: decodeTwice(members.SigncertDN) };
    }

    /** Checks a detached SignedData against `text` (string or octets). Throws when it does not verify. */
    async verifyDetached({ signed, text, grade, sm2IssuerCert, signal }) {
        await this.members("/QMDetachedVerify",
            { PortGrade: grade ?? verifyGradeOf(signed), signedMsg: signed, PlainText: text, SM2IssuerCert: sm2IssuerCert },
            { signal });
        return true;
    }

    // ---- envelopes ----

    /** PKCS#7 EnvelopedData of `text` for a listed certificate; web-safe Base64. */
    async envelope({ text, certIndex, cipher = Cipher.DES_EDE3_CBC, signal }) {
        const members = await this.members("/QMEncryptedEnvelop",
            { PlainText: text, CertIndex: certIndex, SymmetryArithmetic: cipher }, { signal });
        return members.envelopedMsg;
    }

    /** Opens an envelope with a key of the user's personal store: { text, recipientDN }. */
    async openEnvelope({ enveloped, signal }) {
        const members = await this.members("/QMDecryptEnvelop", { envelopedMsg: enveloped }, { signal });
        return { text: decodeTwice(members.PlainText), recipientDN: decodeTwice(members.EncryptcertDN) };
    }

    /** Signs `text` with one listed certificate, then envelopes the result for another. */
    async signAndEnvelope({ text, signCertIndex, encryptCertIndex, digest = Digest.SHA256, cipher = Cipher.DES_EDE3_CBC,
        signal }) {
        const members = await this.members("/QMEncryptedSignEnvelop", {
            PlainText: text, SignCertIndex: signCertIndex, EncryptCertIndex: encryptCertIndex,
            DigestArithmetic: digestOid(digest), SymmetryArithmetic: cipher,
        }, { signal });
        return members.envelopedMsg;
    }

    /** Opens a signed envelope and checks the signature: { text, signerDN, recipientDN }. */
    async openSignedEnvelope({ enveloped, signal }) {
        const members = await this.members("/QMDecryptSignEnvelop", { envelopedMsg: enveloped }, { signal });
        return {
            text: decodeTwice(members.PlainText),
            signerDN: decodeTwice(members.SigncertDN),
            recipientDN: decodeTwice(members.EncryptcertDN),
        };
    }

    // ---- encoding and digests ----

    /** Web-safe Base64 of `data`: the UTF-8 octets of a string, or the octets of a Uint8Array. */
    async base64Encode(data, { signal } = {}) {
        return (await this.members("/QMBase64Encode", { PlainText: data }, { signal })).TextData;
    }

    /** The octets of a (web-safe or standard) Base64 text. */
    async base64Decode(base64, { signal } = {}) {
        return decodeTwiceToBytes((await this.members("/QMBase64Decode", { PlainText: base64 }, { signal })).TextData);
    }

    /** Web-safe Base64 of the digest of `text` (a string, as UTF-8, or octets). */
    async hash({ text, digest = Digest.SHA256, signal }) {
        return (await this.members("/QMHashAndBase64Encode", { PlainText: text, DigestArithmetic: digestOid(digest) },
            { signal })).TextData;
    }

    /**
     * Web-safe Base64 of the digest of a file on this computer. `digest` from Digest (SM3, SHA1,
     * MD5, SHA256); `algorithm` is its older name. Aborting `signal` also ends the service's work.
     */
    async fileHash({ path, digest, algorithm, signal }) {
        const name = digestName(digest ?? algorithm ?? Digest.SHA256);
        return (await this.members("/QMBigFileHash", { FilePathName: path, DigestArithmetic: name }, { signal })).hashData;
    }

    // ---- USB keys (SM2, through the key maker's provider library) ----

    /**
     * The certificates on the USB keys that `provider` (the maker's library path) reaches. Like
     * listCertificates, the signing functions take an entry as `certificate`.
     */
    listUsbKeyCertificates({ provider, signal }) {
        return this.list("/QMSkfGetCertsListInfo", { DllFilePath: provider }, { signal });
    }

    // The selection parameters of a USB-key operation: by subject name, or by index. Given a
    // listed `certificate`, the key list is made again and the certificate's position in it is
    // taken by its serial and subject (refused when it is no longer there); the key operations
    // then read that list.
    async usbKeySelection({ provider, certificate, certIndex, subject, keySpec, signal }) {
        if (certificate === undefined) {
            return { DllFilePath: provider, CertIndex: certIndex, defultDN: subject, Keyspec: keySpec };
        }
        if (!isListedCertificate(certificate)) {
            throw new TypeError("certificate: an entry of listUsbKeyCertificates is needed");
        }
        const listed = await this.listUsbKeyCertificates({ provider, signal });
        const found = listed.find((entry) => entry.certSN === certificate.certSN && entry.certDN === certificate.certDN &&
            entry.issuerDN === certificate.issuerDN);
        if (!found) {
            throw new QuilmarkError("certificate-changed",
                `The certificate "${certificate.certDN}" (serial ${certificate.certSN}) is no longer on the USB keys.`);
        }
        return { DllFilePath: provider, CertIndex: found.index };
    }

    async usbKeySign(path, { text, pin, digest = Digest.SM3, signal, ...selection }) {
        if (asOctets(text)?.includes(0)) {
            throw new TypeError("text: the USB-key operations read up to the first zero octet; these octets hold one");
        }
        const selected = await this.usbKeySelection({ ...selection, signal });
        const members = await this.members(path,
            { PlainText: text, UsbKeyPin: pin, DigestArithmetic: digestOid(digest), ...selected }, { signal });
        return members.signedData;
    }

    /**
     * SM2 SignedData carrying `text`, signed on the key after the PIN check; web-safe Base64.
     * The key's certificate: `certificate` (an entry of listUsbKeyCertificates), `subject`, or
     * `certIndex`. The service reads `text` up to its first zero octet.
     */
    usbKeySignAttached(options) {
        return this.usbKeySign("/QMSkfAttachedSign", options);
    }

    /** SM2 SignedData over `text`, without it; web-safe Base64. */
    usbKeySignDetached(options) {
        return this.usbKeySign("/QMSkfDetachedSign", options);
    }

    /** The bare SM2 signature value (DER) over `text`; web-safe Base64. */
    usbKeySignRaw(options) {
        return this.usbKeySign("/QMSkfRawSign", options);
    }

    // The signer members of a USB-key check.
    static usbKeySigner(members) {
        return {
            certificate: members.Cert ?? "",
            signerDN: decodeTwice(members.certDN),
            issuerDN: decodeTwice(members.issuerDN),
            serial: decodeTwice(members.certSN),
            validBegin: decodeTwice(members.validBegin),
            validEnd: decodeTwice(members.validEnd),
        };
    }

    /**
     * Checks an SM2 SignedData with its content (the signer's chain must end in a trusted root):
     * { text, content, signerDN, issuerDN, serial, validBegin, validEnd, certificate }.
     */
    async usbKeyVerifyAttached({ signed, signal }) {
        const members = await this.members("/QMSkfAttachedVerify", { signedMsg: signed }, { signal });
        const content = decodeTwiceToBytes(members.PlainText);
        return { text: new TextDecoder("utf-8").decode(content), content, ...Quilmark.usbKeySigner(members) };
    }

    /** Checks a detached SM2 SignedData against `text`: the signer as usbKeyVerifyAttached gives it. */
    async usbKeyVerifyDetached({ signed, text, signal }) {
        // This operation names its package "SignedMsg", the attached one "signedMsg".
        const members = await this.members("/QMSkfDetachedVerify", { SignedMsg: signed, PlainText: text }, { signal });
        return Quilmark.usbKeySigner(members);
    }

    /**
     * Checks a bare SM2 signature (usbKeySignRaw) over `text` with the certificate of a key,
     * selected as for the signing functions: the signer as usbKeyVerifyAttached gives it.
     */
    async usbKeyVerifyRaw({ signed, text, digest = Digest.SM3, signal, ...selection }) {
        const selected = await this.usbKeySelection({ ...selection, signal });
        const members = await this.members("/QMSkfRawVerify",
            { SignedMsg: signed, PlainText: text, DigestArithmetic: digestOid(digest), ...selected }, { signal });
        return Quilmark.usbKeySigner(members);
    }

    /** SM2 envelope of `text` for the recipient certificate `encCert` (Base64 DER); web-safe Base64. */
    async usbKeyEnvelope({ text, encCert, digest = Digest.SM3, cipher = "SM4_CBC", signal }) {
        const members = await this.members("/QMSkfEncryptedEnvelop",
            { PlainText: text, EncCert: encCert, DigestArithmetic: digestOid(digest), SymmetryArithmetic: cipher },
            { signal });
        return members.Data;
    }
}

/** Makes a client and finds the service; see Quilmark and Quilmark.connect. */
export async function connect(options = {}) {
    const client = new Quilmark(options);
    await client.connect();
    return client;
}
