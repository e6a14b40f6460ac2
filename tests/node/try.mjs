import { readFileSync } from 'node:fs';
import { Dwg_File_Type, LibreDwg } from '@mlightcad/libredwg-web';
const dir = new URL('./node_modules/@mlightcad/libredwg-web/wasm/', import.meta.url).pathname;
const lib = await LibreDwg.create(dir);
const buf = readFileSync(process.argv[2]);
const ptr = lib.dwg_read_data(buf.buffer.slice(buf.byteOffset, buf.byteOffset+buf.length), Dwg_File_Type.DWG);
console.log('ptr', ptr);
const db = lib.convert(ptr);
console.log(JSON.stringify(db, (k,v)=> typeof v==='bigint'? v.toString(): v, 1));
