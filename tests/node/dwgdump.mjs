// Independent DWG reader for the tests: loads each DWG file named on the
// command line with @mlightcad/libredwg-web and prints one JSON line per file:
//   {"file":..., "error":0 (the reader's error code), "header":{...}, "tables":{...}, "entities":[...],
//    "blocks":{"NAME":[...], ...}}
// Options: --no-handles drops handle and owner fields (for comparing drawings
// written with other handles); --no-header drops the header variables.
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
  'HANDSEED', 'CHAMFERA', 'FILLETRAD', 'SKETCHINC', 'ANGBASE', 'UNITMODE', 'SHADEDGE',
];
const dropAlways = new Set(['ownerDictionaryHardId', 'ownerBlockRecordSoftId', 'ownerHandle']);

const args = process.argv.slice(2);
const noHandles = args.includes('--no-handles');
const noHeader = args.includes('--no-header');
const files = args.filter((a) => !a.startsWith('--'));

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
for (const file of files) {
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
  process.stdout.write(JSON.stringify(result) + '\n');
}
