// Validates records against the comparison schema with Ajv's draft 2020-12
// implementation, an independent check on the program's own validator.
//   node validate.mjs SCHEMA.json RECORDS.json
// RECORDS.json holds an array of records; one line "valid" or "invalid" is
// printed per record, in order.
import { readFileSync } from "node:fs";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

const [schemaPath, recordsPath] = process.argv.slice(2);
const schema = JSON.parse(readFileSync(schemaPath, "utf8"));
const records = JSON.parse(readFileSync(recordsPath, "utf8"));

// Conditional branches name members declared beside them and carry no "type";
// that is deliberate here, so only those two strictness checks are relaxed.
const ajv = new Ajv2020({ strict: true, strictRequired: false, strictTypes: false });
addFormats(ajv);
const validate = ajv.compile(schema);

const lines = records.map((record) => (validate(record) ? "valid" : "invalid"));
process.stdout.write(lines.map((line) => line + "\n").join(""));
