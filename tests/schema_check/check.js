// Usage: node check.js DIR
// Checks every DIR/*.schema.json against the JSON Schema 2020-12 meta-schema, compiles it,
// and validates the packets of DIR/packets.json ({"valid": [...], "invalid": [...]}) with
// DataPacket.schema.json. Prints each problem and exits 1 if there is any.
"use strict";
const fs = require("fs");
const path = require("path");
const Ajv2020 = require("ajv/dist/2020").default;

const dir = process.argv[2];
// Formats such as "double" and "uint8" are annotations here, not checks.
const ajv = new Ajv2020({ allErrors: true, validateFormats: false, allowUnionTypes: true });
const problems = [];
const validators = {};
for (const file of fs.readdirSync(dir).filter((f) => f.endsWith(".schema.json")).sort()) {
  const schema = JSON.parse(fs.readFileSync(path.join(dir, file), "utf8"));
  if (!ajv.validateSchema(schema)) {
    problems.push(`${file}: ${ajv.errorsText(ajv.errors)}`);
    continue;
  }
  try {
    validators[file] = ajv.compile(schema);
  } catch (e) {
    problems.push(`${file}: ${e.message}`);
  }
}
const packetsFile = path.join(dir, "packets.json");
const validate = validators["DataPacket.schema.json"];
if (validate && fs.existsSync(packetsFile)) {
  const packets = JSON.parse(fs.readFileSync(packetsFile, "utf8"));
  for (const [expected, list] of [[true, packets.valid || []], [false, packets.invalid || []]]) {
    for (const packet of list) {
      if (validate(packet) !== expected) {
        const why = expected ? ajv.errorsText(validate.errors) : "accepted";
        problems.push(`packet ${JSON.stringify(packet)}: ${why}`);
      }
    }
  }
}
console.log(`${Object.keys(validators).length} schemas compiled`);
for (const p of problems) console.log(p);
process.exit(problems.length ? 1 : 0);
