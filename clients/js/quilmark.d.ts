// Type declarations of quilmark.js, the Orvex Quilmark client for web pages.

export declare const DEFAULT_PORTS: readonly number[];

export declare const Digest: Readonly<{
    SHA1: "1.3.14.3.2.26";
    MD5: "1.2.840.113549.2.5";
    SHA256: "2.16.840.1.101.3.4.2.1";
    SM3: "1.2.156.10197.1.401";
}>;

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
    | "local-network-blocked"
    | "origin-refused"
    | "banner"
    | "no-result"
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

/** The form body for `params`, each value encoded twice with encodeURIComponent. */
export declare function formBody(params: Record<string, string | number | undefined | null>): string;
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

export interface SignRequest {
    text: string;
    certIndex: number;
    /** A Digest value; SHA-256 when absent. */
    digest?: string;
    /** 1 the system's message functions, 2 the service's own encoder (RSA and SM2); 1 when absent. */
    grade?: 1 | 2;
}

export interface UsbKeySelection {
    /** Path of the key maker's provider library. */
    provider: string;
    certIndex?: number;
    /** Subject name pattern, instead of certIndex. */
    subject?: string;
    keySpec?: 1 | 2;
}

export interface UsbKeySignRequest extends UsbKeySelection {
    text: string;
    pin: string;
    digest?: string;
}

export declare class Quilmark {
    constructor(options?: QuilmarkOptions);
    readonly ports: number[];
    readonly host: string;
    port: number | null;
    /** "https://127.0.0.1:PORT" once connected, else null. */
    readonly baseUrl: string | null;

    /** Finds the service's port; throws QuilmarkError ("unreachable", "local-network-blocked", "origin-refused"). */
    connect(): Promise<number>;
    /** Runs any operation; returns the reply array. */
    call(path: string, params?: Record<string, string | number | undefined>,
         options?: { expectErrorCode?: boolean }): Promise<unknown[]>;

    getVersion(): Promise<string>;
    listCertificates(filter?: ListFilter): Promise<ListedCertificate[]>;
    setListCache(keep: boolean): Promise<void>;
    /** Base64 of the DER certificate; "" when the index lists none. */
    certificate(certIndex: number): Promise<string>;
    /** Upper-case hex pairs of the public key; "" when the index lists none. */
    publicKey(certIndex: number): Promise<string>;

    signAttached(request: SignRequest): Promise<string>;
    signDetached(request: SignRequest): Promise<string>;
    verifyAttached(request: { signed: string; grade?: 1 | 2; sm2IssuerCert?: string }):
        Promise<{ text: string; signerDN: string }>;
    verifyDetached(request: { signed: string; text: string; grade?: 1 | 2; sm2IssuerCert?: string }): Promise<true>;

    envelope(request: { text: string; certIndex: number; cipher?: string }): Promise<string>;
    openEnvelope(request: { enveloped: string }): Promise<{ text: string; recipientDN: string }>;
    signAndEnvelope(request: {
        text: string; signCertIndex: number; encryptCertIndex: number; digest?: string; cipher?: string;
    }): Promise<string>;
    openSignedEnvelope(request: { enveloped: string }):
        Promise<{ text: string; signerDN: string; recipientDN: string }>;

    base64Encode(text: string): Promise<string>;
    base64Decode(base64: string): Promise<Uint8Array>;
    hash(request: { text: string; digest?: string }): Promise<string>;
    fileHash(request: { path: string; algorithm?: "SM3" | "SHA1" | "MD5" | "SHA256" }): Promise<string>;

    listUsbKeyCertificates(request: { provider: string }): Promise<ListedCertificate[]>;
    usbKeySignAttached(request: UsbKeySignRequest): Promise<string>;
    usbKeySignDetached(request: UsbKeySignRequest): Promise<string>;
    usbKeySignRaw(request: UsbKeySignRequest): Promise<string>;
    usbKeyEnvelope(request: { text: string; encCert: string; digest?: string; cipher?: "SM4_CBC" | "SM4_ECB" }):
        Promise<string>;
}

/** A client that has found the service. */
export declare function connect(options?: QuilmarkOptions): Promise<Quilmark>;
