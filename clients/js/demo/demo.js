// The demo page: find the service, list the user's certificates, sign the text with the chosen
// one, verify the result. Every call goes through the client module and shows its reply.
import { Quilmark, QuilmarkError, DEFAULT_PORTS, Digest } from "../quilmark.js";

const $ = (id) => document.getElementById(id);

// "?ports=18443,18444" points the page at other ports than the installed defaults.
const portsParam = new URLSearchParams(location.search).get("ports");
const qm = new Quilmark({ ports: portsParam ? portsParam.split(",").map(Number) : DEFAULT_PORTS });

let listed = [];   // the list last shown
let signed = null; // the last signature and what it signed

function showStep(title, value, failed = false) {
    const item = document.createElement("li");
    if (failed) item.className = "failed";
    const head = document.createElement("div");
    head.className = "title";
    head.textContent = title;
    const body = document.createElement("pre");
    body.textContent = typeof value === "string" ? value : JSON.stringify(value, null, 2);
    item.append(head, body);
    $("steps").append(item);
}

function showResult(text, ok) {
    $("result").textContent = text;
    $("result").className = `result ${ok ? "ok" : "failed"}`;
}

function showBanner(error) {
    const what = {
        "local-network-blocked": "Allow this site to reach the signing service",
        "origin-refused": "The signing service does not serve this web site",
        unreachable: "The signing service is not reachable",
    }[error.reason] ?? "The signing service refused the request";
    $("banner").replaceChildren();
    const strong = document.createElement("strong");
    strong.textContent = what;
    $("banner").append(strong, document.createTextNode(error.message));
    $("banner").dataset.reason = error.reason;
    $("banner").hidden = false;
}

// Runs one step; a failure is shown in the step list and, for a connection failure, as the banner.
async function step(title, work) {
    try {
        const value = await work();
        showStep(title, value);
        return value;
    } catch (error) {
        const detail = error instanceof QuilmarkError
            ? { reason: error.reason, code: error.code, message: error.message }
            : String(error);
        showStep(`${title}: failed`, detail, true);
        if (error instanceof QuilmarkError && error.reason !== "service") showBanner(error);
        throw error;
    }
}

function fillCertificates(list) {
    const select = $("certs");
    select.replaceChildren();
    for (const cert of list) {
        const option = document.createElement("option");
        option.value = String(cert.index);
        option.textContent = `${cert.certDN} (${cert.CertType}, ${cert.KeyUsage}, until ${cert.validEnd})`;
        select.append(option);
    }
    if (list.length === 0) select.append(new Option("no certificate with a private key in your personal store"));
    select.disabled = list.length === 0;
    $("sign").disabled = list.length === 0;
}

async function listCertificates() {
    listed = await step("List certificates (/QMGetCertsListInfo)", () => qm.listCertificates({ stores: "MY" }));
    fillCertificates(listed);
}

async function sign() {
    showResult("", true);
    $("verify").disabled = true;
    const chosen = listed[Number($("certs").value)];
    const text = $("text").value;
    // The service ends its list after each signature: list again and find the same certificate.
    const fresh = await step("List again before signing", () => qm.listCertificates({ stores: "MY" }));
    const current = fresh.find((c) => c.certSN === chosen.certSN && c.issuerDN === chosen.issuerDN);
    if (!current) {
        showResult("The chosen certificate is no longer in the store.", false);
        return;
    }
    const signedData = await step(`Sign attached (/QMAttachedSign) with ${current.certDN}`,
        () => qm.signAttached({ text, certIndex: current.index, digest: Digest.SHA256 }));
    signed = { text, signedData, signer: current.certDN };
    showResult("Signed. Verify it next.", true);
    $("verify").disabled = false;
}

async function verify() {
    const checked = await step("Verify (/QMAttachedVerify)", () => qm.verifyAttached({ signed: signed.signedData }));
    if (checked.text === signed.text) {
        showResult(`Signed and verified: the signature by ${checked.signerDN} covers "${checked.text}".`, true);
    } else {
        showResult(`Verified, but the signed text differs: "${checked.text}"`, false);
    }
    document.body.dataset.state = "verified";
}

function guard(work) {
    return () => work().catch(() => {
        if (!$("result").textContent) showResult("Failed: see the replies below.", false);
    });
}

$("refresh").addEventListener("click", guard(listCertificates));
$("sign").addEventListener("click", guard(sign));
$("verify").addEventListener("click", guard(verify));

(async () => {
    try {
        await step("Find the service (/PortRight)", async () => {
            const port = await qm.connect();
            return `https://127.0.0.1:${port}`;
        });
        const version = await step("Version (/GetVersion)", () => qm.getVersion());
        $("service").textContent = `${version} at ${qm.baseUrl}`;
        $("refresh").disabled = false;
        await listCertificates();
        document.body.dataset.state = "ready";
    } catch {
        $("service").textContent = "Not available to this page.";
        document.body.dataset.state = "blocked";
    }
})();
