// Converts text with Pandoc (pandoc-wasm) for the tests.
//
//   node pandoc.mjs FROM TO < input > output
//   node pandoc.mjs --each FROM TO < inputs > outputs
//
// The second form converts several documents with one start of Pandoc
// (which takes seconds): the inputs and the outputs are separated by NUL
// bytes. An error Pandoc reports goes to standard error, with the number of
// the document in the second form, and the exit status is 1, so a document
// Pandoc refuses never passes for an empty one.
import { convert } from "pandoc-wasm";

const args = process.argv.slice(2);
const each = args[0] === "--each";
if (each) args.shift();
const [from, to] = args;
if (!from || !to || args.length !== 2) {
    process.stderr.write("usage: node pandoc.mjs [--each] FROM TO < input\n");
    process.exit(2);
}

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const input = Buffer.concat(chunks).toString("utf8");
const documents = each ? input.split("\0") : [input];

for (const [index, document] of documents.entries()) {
    const result = await convert({ from, to }, document, {});
    process.stdout.write(result.stdout);
    if (each) process.stdout.write("\0");
    if (result.stderr) {
        process.stderr.write(each ? `document ${index + 1}: ${result.stderr}` : result.stderr);
        process.exitCode = 1;
    }
}
