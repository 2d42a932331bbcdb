// Type declarations of quilmark.js, the Orvex Quilmark client for web pages.

export declare const DEFAULT_PORTS: readonly number[];

/** The digests: one vocabulary for signing, hash, fileHash and the USB-key functions. */
export declare const Digest: Readonly<{
    SHA1: "SHA1";
    MD5: "MD5";
    SHA256: "SHA256";
    SM3: "SM3";
}>;
export type DigestName = (typeof Digest)[keyof typeof Digest];
/** A Digest value, or the object identifier of one ("2.16.840.1.101.3.4.2.1"). */
export type DigestChoice = DigestName | (string & {});
/** The object identifier of a digest given by name or by identifier. */
export declare function digestOid(digest: DigestChoice): string;
/** The name of a digest given by name or by object identifier. */
export declare function digestName(digest: DigestChoice): string;

export declare const Cipher: Readonly<{
    DES_EDE3_CBC: "1.2.840.113549.3.7";
    AES128_CBC: "2.16.840.1.101.3.4.1.2";
    AES256_CBC: "2.16.840.1.101.3.4.1.42";
}>;

/** Short English meanings of the service's own error codes, by code text ("-20001"). */
export declare const ERROR_MEANINGS: Readonly<Record<string, string>>;

/** A short English meaning for an "errorCode" value. */
export declare function describeError(code: string | number): string;

export type QuilmarkErrorReason =
    | "service"
    | "unreachable"
    | "busy"
    | "local-network-blocked"
    | "blocked-by-page-policy"
    | "origin-refused"
    | "no-origin-configured"
    | "banner"
    | "no-result"
    | "certificate-changed"
    | "timeout";

export declare class QuilmarkError extends Error {
    readonly name: "QuilmarkError";
    /** "service" when the service answered an "errorCode" other than "0"; see the README. */
    readonly reason: QuilmarkErrorReason;
    /** The "errorCode" text when reason is "service", else null. */
    readonly code: string | null;
    readonly path: string | null;
    /** The parsed reply array, or the reply text of a banner reply. */
    readonly reply: unknown;
}

/** Octets: sent as they are (a string is sent as its UTF-8 octets). */
export type Octets = Uint8Array | ArrayBufferView | ArrayBuffer;
/** A parameter value: text, a number or flag as its text, or octets. */
export type ParamValue = string | number | boolean | Octets | undefined | null;
/**
 * The form body for `params`, each value encoded twice (octets as octets). Throws a TypeError
 * for a value of another type.
 */
export declare function formBody(params: Record<string, ParamValue>): string;
/** The octets of a member that the service percent-encoded twice. */
export declare function decodeTwiceToBytes(value: string | undefined): Uint8Array;
/** The UTF-8 text of a member that the service percent-encoded twice. */
export declare function decodeTwice(value: string | undefined): string;
export declare function fromWebSafeBase64(text: string): string;
export declare function base64ToBytes(text: string): Uint8Array;

export type LocalNetworkPermission = "granted" | "denied" | "prompt" | "unsupported";
/** The state of the browser's Local Network Access permission for this page. */
export declare function localNetworkPermission(): Promise<LocalNetworkPermission>;

export interface QuilmarkOptions {
    /** Candidate ports in the service's order; DEFAULT_PORTS when absent. */
    ports?: number[];
    /** "127.0.0.1" when absent. */
    host?: string;
    /** A port already known (skips the probe). */
    port?: number;
    /** Per operation, 30000 when absent. */
    timeoutMs?: number;
    /** Per port probe, 5000 when absent. */
    probeTimeoutMs?: number;
    fetch?: typeof fetch;
}

/** One entry of a certificate list, its texts decoded. */
export interface ListedCertificate {
    /** The position that the signing functions take as certIndex. */
    index: number;
    certDN: string;
    issuerDN: string;
    validBegin: string;
    validEnd: string;
    certSN: string;
    /** The store ("MY", ...) or "没有存储区" for a USB-key certificate. */
    CertStore: string;
    /** "signature", "encryption" or "公钥证书" (no private key). */
    KeyUsage: string;
    /** "RSA" or "SM2". */
    CertType: string;
}

export interface ListFilter {
    /** Store names; "MY" when absent. */
    stores?: string | string[];
    /** Subject name patterns, any of which must occur in the subject. */
    subject?: string | string[];
    /** Issuer name patterns. */
    issuer?: string | string[];
    /** Serial number (hex, with or without blanks); used together with issuer. */
    serial?: string;
    /** 1 exchange key, 2 signature key. */
    keySpec?: 1 | 2;
}

/** Options every function takes: an AbortSignal that ends the call (it rejects with an AbortError). */
export interface CallOptions {
    signal?: AbortSignal;
}

export interface SignRequestBase extends CallOptions {
    /** A string (sent as UTF-8) or octets. */
    text: string | Octets;
    /** SM3 for an SM2 certificate, else SHA-256, when absent. */
    digest?: DigestChoice;
    /**
     * 1 the system's message functions, 2 the service's own encoder (RSA and SM2); when absent
     * 2 for an SM2 certificate, else 1.
     */
    grade?: 1 | 2;
}

/**
 * The signer: `certificate`, an entry of listCertificates, selected by its store, names and
 * serial in the same request (safe when other tabs list); or `certIndex`, a position in the list
 * the service made last for whichever page.
 */
export type SignRequest = SignRequestBase &
    ({ certificate: ListedCertificate; certIndex?: never } | { certIndex: number; certificate?: never });

export interface UsbKeySelection extends CallOptions {
    /** Path of the key maker's provider library. */
    provider: string;
    /** An entry of listUsbKeyCertificates: found again by its serial before the operation. */
    certificate?: ListedCertificate;
    certIndex?: number;
    /** Subject name pattern, instead of certIndex. */
    subject?: string;
    keySpec?: 1 | 2;
}

export interface UsbKeySignRequest extends UsbKeySelection {
    /** A string or octets without a zero octet (the service reads up to the first one). */
    text: string | Octets;
    pin: string;
    digest?: DigestChoice;
}

/** The signer of a checked USB-key signature. */
export interface UsbKeySigner {
    /** Web-safe Base64 of the signer's DER certificate. */
    certificate: string;
    signerDN: string;
    issuerDN: string;
    serial: string;
    validBegin: string;
    validEnd: string;
}

export declare class Quilmark {
    constructor(options?: QuilmarkOptions);
    readonly ports: number[];
    readonly host: string;
    port: number | null;
    /** "https://127.0.0.1:PORT" once connected, else null. */
    readonly baseUrl: string | null;

    /**
     * Finds the service's port; throws QuilmarkError ("unreachable", "busy",
     * "local-network-blocked", "blocked-by-page-policy", "origin-refused", "no-origin-configured").
     */
    connect(options?: CallOptions): Promise<number>;
    /** Runs any operation; returns the reply array. */
    call(path: string, params?: Record<string, ParamValue>,
         options?: CallOptions & { expectErrorCode?: boolean }): Promise<unknown[]>;

    getVersion(options?: CallOptions): Promise<string>;
    listCertificates(filter?: ListFilter & CallOptions): Promise<ListedCertificate[]>;
    setListCache(keep: boolean, options?: CallOptions): Promise<void>;
    /** Base64 of the DER certificate; "" when the index lists none. */
    certificate(certIndex: number, options?: CallOptions): Promise<string>;
    /** Upper-case hex pairs of the public key; "" when the index lists none. */
    publicKey(certIndex: number, options?: CallOptions): Promise<string>;

    signAttached(request: SignRequest): Promise<string>;
    signDetached(request: SignRequest): Promise<string>;
    /** `grade` follows from the package (2 for SM2) when absent. */
    verifyAttached(request: CallOptions & { signed: string; grade?: 1 | 2; sm2IssuerCert?: string }):
        Promise<{ text: string; content: Uint8Array; signerDN: string }>;
    verifyDetached(request: CallOptions & {
        signed: string; text: string | Octets; grade?: 1 | 2; sm2IssuerCert?: string;
    }): Promise<true>;

    envelope(request: CallOptions & { text: string | Octets; certIndex: number; cipher?: string }): Promise<string>;
    openEnvelope(request: CallOptions & { enveloped: string }): Promise<{ text: string; recipientDN: string }>;
    signAndEnvelope(request: CallOptions & {
        text: string | Octets; signCertIndex: number; encryptCertIndex: number; digest?: DigestChoice; cipher?: string;
    }): Promise<string>;
    openSignedEnvelope(request: CallOptions & { enveloped: string }):
        Promise<{ text: string; signerDN: string; recipientDN: string }>;

    base64Encode(data: string | Octets, options?: CallOptions): Promise<string>;
    base64Decode(base64: string, options?: CallOptions): Promise<Uint8Array>;
    hash(request: CallOptions & { text: string | Octets; digest?: DigestChoice }): Promise<string>;
    /** `algorithm` is the older name of `digest`. */
    fileHash(request: CallOptions & { path: string; digest?: DigestChoice; algorithm?: DigestChoice }): Promise<string>;

    listUsbKeyCertificates(request: CallOptions & { provider: string }): Promise<ListedCertificate[]>;
    usbKeySignAttached(request: UsbKeySignRequest): Promise<string>;
    usbKeySignDetached(request: UsbKeySignRequest): Promise<string>;
    usbKeySignRaw(request: UsbKeySignRequest): Promise<string>;
    usbKeyVerifyAttached(request: CallOptions & { signed: string }):
        Promise<UsbKeySigner & { text: string; content: Uint8Array }>;
    usbKeyVerifyDetached(request: CallOptions & { signed: string; text: string | Octets }): Promise<UsbKeySigner>;
    /** Checks a bare signature of usbKeySignRaw with the selected key's certificate. */
    usbKeyVerifyRaw(request: UsbKeySelection & { signed: string; text: string | Octets; digest?: DigestChoice }):
        Promise<UsbKeySigner>;
    usbKeyEnvelope(request: CallOptions & {
        text: string | Octets; encCert: string; digest?: DigestChoice; cipher?: "SM4_CBC" | "SM4_ECB";
    }): Promise<string>;
}

/** A client that has found the service. */
export declare function connect(options?: QuilmarkOptions): Promise<Quilmark>;
