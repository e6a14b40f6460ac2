// A third DWG reader for the tests, generated from the format descriptions:
// compiles the Kaitai Struct description of a drawing's release
// (REFDIR/dwg_ac10NN.ksy) to JavaScript with kaitai-struct-compiler, parses
// each DWG named on the command line and prints one JSON line per file:
//   {"file":..., "error":"" (or why it did not parse), "entities":[{"type":N,
//    "deleted":bool, "groups":{"10":x, "20":y, ...}, "raw":["id", ...]}, ...]}
// for the records of the entity section (JUMP records left out). Group codes
// come from the descriptions' `doc: TYPE/10|20|30` notes; "raw" lists the
// fields a description leaves as uninterpreted bytes.
// With --lines the output is for the C++ tests: per file "FILE path" and
// "ERROR text" (when it did not parse), "JUMPS n" (when the entity section
// holds jump records), then per record
// "ENTITY type deleted(0/1) raw-ids(comma-separated or -) code=value ..."
// with the numeric groups only.
// Usage: node ksydump.mjs [--lines] REFDIR FILE.DWG ...
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const yaml = require('js-yaml');
const compiler = require('kaitai-struct-compiler');
const KaitaiStream = require('kaitai-struct/KaitaiStream');

const args = process.argv.slice(2);
const lines = args.includes('--lines');
const [refDir, ...files] = args.filter((a) => a !== '--lines');
const parsers = new Map();  // version text -> {cls, ksy}

async function parserFor(version) {
  if (parsers.has(version)) return parsers.get(version);
  let text = readFileSync(`${refDir}/dwg_${version.toLowerCase()}.ksy`, 'utf8');
  // A description naming an enum like a type ("entities") compiles to
  // JavaScript where the type hides the enum and every record falls to the
  // default case: the enum gets a name of its own.
  const first = yaml.load(text);
  if (first.enums && first.enums.entities && first.types && first.types.entities) {
    text = text.replace(/enum: entities\b/g, 'enum: entity_kinds').replace(/'entities::/g, "'entity_kinds::")
      .replace(/^(enums:\s*\n\s+)entities:/m, '$1entity_kinds:');
  }
  const ksy = yaml.load(text);
  const out = await compiler.compile('javascript', ksy, null, false);
  const module = { exports: {} };
  new Function('module', 'exports', 'require', out[Object.keys(out)[0]])(module, module.exports,
    () => KaitaiStream);
  const p = { cls: Object.values(module.exports)[0], ksy };
  parsers.set(version, p);
  return p;
}

const camel = (id) => id.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
const snake = (name) => name.replace(/^./, (c) => c.toLowerCase()).replace(/[A-Z0-9]+/g, (c) => '_' + c.toLowerCase());

function groupsOf(doc) {
  const m = /^[A-Z0-9_]+\/([0-9|]+)/.exec(doc || '');
  return m ? m[1].split('|').map(Number) : [];
}

function entityFields(ksy, data) {
  const type = ksy.types[snake(data.constructor.name)];
  const groups = {};
  const raw = [];
  for (const attr of (type && type.seq) || []) {
    const value = data[camel(attr.id)];
    if (value === undefined || value === null) continue;
    const codes = groupsOf(attr.doc);
    if (value instanceof Uint8Array) {
      if (!attr.id.startsWith('crc') && !attr.id.startsWith('handling') && attr.id !== 'eed_data') raw.push(attr.id);
      continue;
    }
    if (!codes.length) continue;
    if (typeof value === 'number' || typeof value === 'string') {
      groups[codes[0]] = value;
    } else if (typeof value === 'object' && typeof value.x === 'number') {
      ['x', 'y', 'z'].forEach((k, i) => {
        if (typeof value[k] === 'number' && codes[i] !== undefined) groups[codes[i]] = value[k];
      });
    }
  }
  return { groups, raw };
}

for (const file of files) {
  const result = { file, error: '', entities: [] };
  try {
    const bytes = readFileSync(file);
    const version = bytes.subarray(0, 6).toString('latin1');
    const { cls, ksy } = await parserFor(version);
    const d = new cls(new KaitaiStream(bytes));
    let list = d.entities;
    while (list && !Array.isArray(list)) list = list.entities;
    for (const e of list) {
      if (e.entityType === 18) {  // JUMP
        result.jumps = (result.jumps || 0) + 1;
        continue;
      }
      const data = e.data;
      if (!data) continue;
      result.entities.push({ type: e.entityType & 0x7f, deleted: e.entityType < 0, ...entityFields(ksy, data) });
    }
  } catch (err) {
    result.error = String(err).slice(0, 200);
  }
  if (!lines) {
    console.log(JSON.stringify(result));
    continue;
  }
  const out = [`FILE ${file}`];
  if (result.error) out.push(`ERROR ${result.error.replace(/\n/g, ' ')}`);
  if (result.jumps) out.push(`JUMPS ${result.jumps}`);
  for (const e of result.entities) {
    const nums = Object.entries(e.groups).filter(([, v]) => typeof v === 'number').map(([k, v]) => `${k}=${v}`);
    out.push(['ENTITY', e.type, e.deleted ? 1 : 0, e.raw.length ? e.raw.join(',') : '-', ...nums].join(' '));
  }
  console.log(out.join('\n'));
}
