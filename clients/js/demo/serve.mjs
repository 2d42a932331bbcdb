// A tiny web server for the demo page: serves clients/js/ (the client module and demo/) and
// nothing else.
//   node demo/serve.mjs [--port 8080] [--host localhost]
// then open http://localhost:8080/demo/ (the service's origin setting must be http://localhost:8080).
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import path from "node:path";

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".ts": "text/plain; charset=utf-8",
};

/** Starts the server on host:port (port 0: any free port); resolves to the node http server. */
export function startDemoServer({ host = "localhost", port = 8080 } = {}) {
    const server = createServer(async (request, response) => {
        const url = new URL(request.url, "http://x");
        let name = decodeURIComponent(url.pathname);
        if (name === "/") {
            // The page's own files are relative to demo/.
            response.writeHead(302, { Location: `/demo/${url.search}` }).end();
            return;
        }
        if (name.endsWith("/")) name += "index.html";
        const file = path.resolve(root, `.${name}`);
        const type = TYPES[path.extname(file)];
        if (!file.startsWith(`${root}${path.sep}`) || file.includes(`${path.sep}node_modules${path.sep}`) || !type) {
            response.writeHead(404).end();
            return;
        }
        try {
            const body = await readFile(file);
            response.writeHead(200, { "Content-Type": type, "Cache-Control": "no-store" }).end(body);
        } catch {
            response.writeHead(404).end();
        }
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, host, () => resolve(server));
    });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const option = (name, fallback) => {
        const at = process.argv.indexOf(name);
        return at > 0 ? process.argv[at + 1] : fallback;
    };
    const host = option("--host", "localhost");
    const server = await startDemoServer({ host, port: Number(option("--port", 8080)) });
    console.log(`demo page: http://${host}:${server.address().port}/demo/`);
}
