// Independent DWG reader for the tests: loads each DWG file named on the
// command line with @mlightcad/libredwg-web and prints one JSON line per file:
//   {"file":..., "error":0 (the reader's error code), "header":{...}, "tables":{...}, "entities":[...],
//    "blocks":{"NAME":[...], ...}}
// Options: --no-handles drops handle and owner fields (for comparing drawings
// written with other handles); --no-header drops the header variables;
// --unordered compares entity lists as multisets (a drawing whose entities
// jump between sections is read in another order);
// --r10-view leaves out what release 10 lacks (the APPID and DIMSTYLE tables);
// --tables-only compares header and tables alone (no entities, blocks or
// block records: a prototype drawing against the drawing it was made from);
// --compare A B prints the differences between the two drawings' dumps (one
// path per line) and exits with status 1 when there are any or when either
// file did not load without error; --compare A1 B1 A2 B2 ... compares each
// pair in one run, every line then beginning with the pair's first file.
// --entry TABLE NAME prints the last entry of that name in that table of each
// file, one "path=value" line per field (nested fields joined by dots, e.g.
// "center.x=1"), or "missing" when there is none.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { LibreDwg } from '@mlightcad/libredwg-web';

const wasmDir = fileURLToPath(new URL('./node_modules/@mlightcad/libredwg-web/wasm/', import.meta.url));

// Header variables compared by the tests.
const headerKeys = [
  'INSBASE', 'EXTMIN', 'EXTMAX', 'LIMMIN', 'LIMMAX', 'ORTHOMODE', 'REGENMODE', 'FILLMODE',
  'QTEXTMODE', 'MIRRTEXT', 'LTSCALE', 'ATTMODE', 'TEXTSIZE', 'TRACEWID', 'CECOLOR', 'DIMSCALE',
  'DIMASZ', 'DIMEXO', 'DIMTXT', 'LUNITS', 'LUPREC', 'AUNITS', 'AUPREC', 'MENU', 'ELEVATION',
  'THICKNESS', 'PDMODE', 'PDSIZE', 'SPLINESEGS', 'SURFTAB1', 'SURFTAB2', 'USERI1', 'USERR1',
  'TILEMODE', 'MAXACTVP', 'PLIMMAX', 'PEXTMIN', 'UCSXDIR', 'UCSYDIR', 'TDCREATE', 'TDUPDATE',
  'CHAMFERA', 'FILLETRAD', 'SKETCHINC', 'ANGBASE', 'UNITMODE', 'SHADEDGE',
];
// The reader's view of release-12 extended data is not stable from run to
// run (it decodes past the stored bytes), so extended data is left out; the
// kit's own reader checks it.
const dropAlways = new Set(['ownerDictionaryHardId', 'ownerBlockRecordSoftId', 'ownerHandle', 'xdata']);

const args = process.argv.slice(2);
const noHandles = args.includes('--no-handles');
const noHeader = args.includes('--no-header');
const compare = args.includes('--compare');
const unordered = args.includes('--unordered');
const r10View = args.includes('--r10-view');
const tablesOnly = args.includes('--tables-only');
const entryAt = args.indexOf('--entry');
const entryWanted = entryAt >= 0 ? { table: args[entryAt + 1], name: args[entryAt + 2] } : null;
const files = args.filter((a, i) => !a.startsWith('--') && (entryAt < 0 || (i !== entryAt + 1 && i !== entryAt + 2)));

function clean(value) {
  if (typeof value === 'bigint') return value.toString();
  if (Array.isArray(value)) return value.map(clean);
  if (value && typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value).sort()) {
      if (dropAlways.has(key)) continue;
      if (noHandles && (key === 'handle' || key.endsWith('Handle') || key.endsWith('Id'))) continue;
      out[key] = clean(value[key]);
    }
    return out;
  }
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value);
  return value;
}

const lib = await LibreDwg.create(wasmDir);

function dump(file) {
  const result = { file };
  try {
    lib.FS.writeFile('in.dwg', new Uint8Array(readFileSync(file)));
    const read = lib.dwg_read_file('in.dwg');
    lib.FS.unlink('in.dwg');
    const ptr = read.data;
    result.error = read.error;
    if (!ptr) {
      result.error = result.error || 1;
    } else {
      const db = lib.convert(ptr);
      if (!noHeader) {
        result.header = {};
        for (const key of headerKeys) result.header[key] = clean(db.header?.[key]);
      }
      result.tables = {};
      const blocks = {};
      for (const [name, table] of Object.entries(db.tables ?? {})) {
        const entries = (table.entries ?? []).map((e) => {
          const { entities, ...rest } = e;
          if (name === 'BLOCK_RECORD' && entities) blocks[e.name] = (blocks[e.name] ?? []).concat(clean(entities));
          return clean(rest);
        });
        result.tables[name] = entries;
      }
      result.entities = clean(db.entities ?? []);
      result.blocks = blocks;
      lib.dwg_free(ptr);
    }
  } catch (err) {
    result.error = 2;
    result.message = String(err);
  }
  return result;
}

function differences(a, b, path, out) {
  if (out.length >= 40) return;
  if (a === b) return;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') {
    out.push(`${path}: ${JSON.stringify(a)} != ${JSON.stringify(b)}`);
    return;
  }
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const k of keys) differences(a[k], b[k], `${path}/${k}`, out);
}

function comparePair(fileA, fileB, prefix) {
  const [a, b] = [fileA, fileB].map(dump);
  const out = [];
  if (a.error !== 0) out.push(`${a.file}: error ${a.error}`);
  if (b.error !== 0) out.push(`${b.file}: error ${b.error}`);
  delete a.file;
  delete b.file;
  if (r10View) {
    for (const r of [a, b]) {
      delete r.tables?.APPID;
      delete r.tables?.DIMSTYLE;
    }
  }
  if (tablesOnly) {
    for (const r of [a, b]) {
      delete r.entities;
      delete r.blocks;
      delete r.tables?.BLOCK_RECORD;
    }
  }
  if (unordered) {
    const sortList = (list) => (list ?? []).map((e) => JSON.stringify(e)).sort();
    for (const r of [a, b]) {
      r.entities = sortList(r.entities);
      for (const k of Object.keys(r.blocks ?? {})) r.blocks[k] = sortList(r.blocks[k]);
    }
  }
  differences(a, b, '', out);
  for (const line of out) process.stdout.write(prefix + line + '\n');
  return out.length;
}

function flatLines(value, path, out) {
  if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) flatLines(v, path ? `${path}.${k}` : k, out);
  } else {
    out.push(`${path}=${value}`);
  }
}

if (entryWanted) {
  for (const file of files) {
    const d = dump(file);
    const found = (d.tables?.[entryWanted.table] ?? []).filter((e) => e.name === entryWanted.name).pop();
    const out = [];
    if (d.error !== 0) out.push(`error=${d.error}`);
    if (found) flatLines(found, '', out);
    else out.push('missing');
    process.stdout.write(out.join('\n') + '\n');
  }
} else if (compare) {
  let found = 0;
  for (let i = 0; i + 1 < files.length; i += 2)
    found += comparePair(files[i], files[i + 1], files.length > 2 ? `${files[i]} ` : '');
  process.exitCode = found ? 1 : 0;
} else {
  for (const file of files) process.stdout.write(JSON.stringify(dump(file)) + '\n');
}
