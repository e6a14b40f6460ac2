// The model-space entities of a drawing as the independent reader
// (@mlightcad/libredwg-web) lists them, one value per line:
//   == ERROR COUNT
//   INDEX<TAB>TYPE<TAB>PATH<TAB>VALUE
// PATH names a field inside the reader's entity ("startPoint/x",
// "vertices/2/bulge"), VALUE is the field's value as JSON. Entities owned by
// a block (which the reader lists after the others) are left out.
//
//   node flatview.mjs FILE.DWG
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { LibreDwg } from '@mlightcad/libredwg-web';

const wasmDir = fileURLToPath(new URL('./node_modules/@mlightcad/libredwg-web/wasm/', import.meta.url));
const lib = await LibreDwg.create(wasmDir);

// Bookkeeping of the reader's own, and extended data (which it does not
// decode reliably in these releases).
const skip = new Set(['handle', 'ownerDictionaryHardId', 'ownerBlockRecordSoftId', 'xdata', 'type']);

function flatten(prefix, value, out) {
  if (value && typeof value === 'object') {
    for (const key of Object.keys(value)) {
      if (!prefix && skip.has(key)) continue;
      flatten(prefix ? `${prefix}/${key}` : key, value[key], out);
    }
    return;
  }
  out.push([prefix, JSON.stringify(typeof value === 'bigint' ? value.toString() : value) ?? 'null']);
}

lib.FS.writeFile('in.dwg', new Uint8Array(readFileSync(process.argv[2])));
const got = lib.dwg_read_file('in.dwg');
lib.FS.unlink('in.dwg');
const lines = [];
let count = 0;
if (got.data) {
  const entities = lib.convert(got.data).entities ?? [];
  const model = entities.length ? entities[0].ownerBlockRecordSoftId : undefined;
  entities.filter((e) => e.ownerBlockRecordSoftId === model).forEach((e, i) => {
    ++count;
    const fields = [];
    flatten('', e, fields);
    for (const [path, v] of fields) lines.push(`${i}\t${e.type}\t${path}\t${v}`);
  });
}
process.stdout.write(`== ${got.error ?? 'x'} ${count}\n${lines.join('\n')}\n`);
