// Reads WARC files with warcio.js and prints one JSON line per record: its
// place in the file, its WARC headers, and the SHA-1 digests (base32) of
// its block and of the block after the HTTP head, computed here so that
// the test can compare them with the digests the record claims.
// Usage: node warc_check.mjs WARCIO_DIR FILE...
import { createReadStream } from "node:fs";
import { createHash } from "node:crypto";
import { createRequire } from "node:module";
import path from "node:path";

const [warcioDir, ...files] = process.argv.slice(2);
const require = createRequire(path.join(warcioDir, "package.json"));
const { WARCParser } = require("warcio");

const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
function base32(bytes) {
  let out = "", acc = 0, bits = 0;
  for (const b of bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += alphabet[(acc >>> bits) & 31];
    }
  }
  if (bits > 0) out += alphabet[(acc << (5 - bits)) & 31];
  while (out.length % 8) out += "=";
  return out;
}
const sha1 = (data) => "sha1:" + base32(createHash("sha1").update(data).digest());

function headEnd(block) {
  for (let i = 0; i + 3 < block.length; i++)
    if (block[i] === 13 && block[i + 1] === 10 && block[i + 2] === 13 && block[i + 3] === 10)
      return i + 4;
  return -1;
}

for (const file of files) {
  const parser = new WARCParser(createReadStream(file), { parseHttp: false, keepHeadersCase: true });
  for await (const record of parser) {
    const block = await record.readFully(false);
    // In the order the record lists them, names as written.
    const headers = [...record.warcHeaders.headers];
    const field = (name) => {
      const hit = headers.find(([k]) => k.toLowerCase() === name.toLowerCase());
      return hit ? hit[1] : undefined;
    };
    const out = {
      file: path.basename(file),
      offset: parser.offset,
      type: record.warcType,
      headers,
      block_length: block.length,
      block_digest: sha1(block),
    };
    const ct = field("Content-Type") || "";
    if (ct.startsWith("application/http")) {
      const end = headEnd(block);
      if (end >= 0) out.payload_digest = sha1(block.subarray(end));
      out.http_head = Buffer.from(block.subarray(0, end < 0 ? block.length : end)).toString("latin1");
    } else {
      out.payload_digest = sha1(block);
      out.text = Buffer.from(block).toString("utf8");
    }
    console.log(JSON.stringify(out));
  }
}
