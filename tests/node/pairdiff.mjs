// Independent comparison of drawing pairs for the round-trip tests: reads an
// original drawing and the drawing that came back from the library with
// @mlightcad/libredwg-web, both in one node process, and prints what differs
// beyond what the option set is allowed to change.
//
//   node pairdiff.mjs MANIFEST
//
// MANIFEST holds one JSON object per line:
//   {"a": original, "b": extracted, "fx": {...}}
// with the effects of the option set (all optional):
//   handles   handles removed (entity handles and every *Id/*Handle field)
//   realHandles  the original has handles (HANDLES 1); otherwise the reader
//             numbers the objects itself and handles are not compared
//   paper     paper-space and VIEWPORT entities may be gone: the extracted
//             entity list must be the original's with `paperCount` entities
//             and every VIEWPORT left out, in the same order
//   tables    VPORT, DIMSTYLE and APPID tables removed; LAYER, STYLE, LTYPE kept
//   sysvars   header variables not kept
//   purged    unreferenced table entries and blocks may be gone
//   single    reals equal as single-precision values
//   quantBits model-space coordinates within half a step of 2^-bits
//   shared    blocks and table entries stored by an earlier line of the
//             manifest with shared set are not compared again
//   extras    the original keeps entities in its extras section
//   r10       the extracted drawing is release 10 (no APPID or DIMSTYLE table)
//   upgrade   the original is of an older release than the extracted drawing
//   downgrade ... of a newer one
//
// Output, for every manifest line in order:
//   == INDEX ERROR_A ERROR_B
//   PATH<TAB>JSON_A<TAB>JSON_B      (one line per difference, at most 60)
// ERROR_x is the reader's error code (0: read without error; "x" when the
// reader threw).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { LibreDwg } from '@mlightcad/libredwg-web';

const wasmDir = fileURLToPath(new URL('./node_modules/@mlightcad/libredwg-web/wasm/', import.meta.url));

// Header variables that the reader decodes from release 2.6 to 12 and that
// do not depend on the moment of reading.
const headerKeys = [
  'INSBASE', 'EXTMIN', 'EXTMAX', 'LIMMIN', 'LIMMAX', 'ORTHOMODE', 'REGENMODE', 'FILLMODE',
  'QTEXTMODE', 'MIRRTEXT', 'LTSCALE', 'ATTMODE', 'TEXTSIZE', 'TRACEWID', 'CECOLOR', 'DIMSCALE',
  'DIMASZ', 'DIMEXO', 'DIMTXT', 'DIMCEN', 'DIMDLI', 'DIMEXE', 'DIMTSZ', 'DIMTIH', 'DIMTOH',
  'DIMASO', 'DIMSHO', 'DIMALTF', 'DIMLFAC', 'LUNITS', 'LUPREC', 'AUNITS', 'AUPREC', 'MENU',
  'ELEVATION', 'THICKNESS', 'PDMODE', 'PDSIZE', 'SPLINESEGS', 'SURFTAB1', 'SURFTAB2', 'USERR1',
  'USERR2', 'TILEMODE', 'MAXACTVP', 'PLIMMAX', 'PLIMMIN', 'PEXTMIN', 'PEXTMAX', 'UCSXDIR',
  'UCSYDIR', 'TDCREATE', 'CHAMFERA', 'CHAMFERB', 'FILLETRAD', 'SKETCHINC', 'ANGBASE', 'ANGDIR',
  'UNITMODE', 'SHADEDGE', 'SHADEDIF', 'SPLINETYPE', 'SURFTYPE', 'SURFU', 'SURFV', 'LIMCHECK',
  'PLIMCHECK', 'SKPOLY', 'USRTIMER', 'WORLDVIEW', 'VISRETAIN',
];

// The reader's view of release-12 extended data is not stable from run to
// run (it decodes past the stored bytes), so extended data is left out; our
// own reader checks it. Owner links are the reader's own bookkeeping.
const dropAlways = new Set(['ownerDictionaryHardId', 'ownerBlockRecordSoftId', 'ownerHandle', 'xdata']);

function isHandleKey(key) {
  return key === 'handle' || key.endsWith('Handle') || key.endsWith('Id');
}

function clean(value, noHandles) {
  if (typeof value === 'bigint') return value.toString();
  if (Array.isArray(value)) return value.map((v) => clean(v, noHandles));
  if (value && typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value).sort()) {
      if (dropAlways.has(key)) continue;
      if (noHandles && isHandleKey(key)) continue;
      out[key] = clean(value[key], noHandles);
    }
    return out;
  }
  if (typeof value === 'number' && !Number.isFinite(value)) return String(value);
  return value;
}

const lib = await LibreDwg.create(wasmDir);

// Anonymous blocks are numbered by their place in the block table, which a
// rebuilt drawing need not keep.
function blockKey(name) {
  return typeof name === 'string' && name.startsWith('*') ? name.replace(/\d+$/, '') : name;
}

// One drawing as the reader sees it. Table entries carry handles that the
// reader makes up for releases before 13, so they are never compared.
function read(file, noHandles) {
  const r = { error: 0 };
  try {
    lib.FS.writeFile('in.dwg', new Uint8Array(readFileSync(file)));
    const got = lib.dwg_read_file('in.dwg');
    lib.FS.unlink('in.dwg');
    r.error = got.error;
    if (!got.data) {
      r.error = r.error || 1;
      return r;
    }
    const db = lib.convert(got.data);
    r.header = {};
    for (const key of headerKeys) r.header[key] = clean(db.header?.[key], false);
    r.tables = {};
    r.blocks = [];
    for (const [name, table] of Object.entries(db.tables ?? {})) {
      const entries = [];
      for (const e of table.entries ?? []) {
        const { entities, ...rest } = e;
        // Deleted block entries (flag 128) are not part of the drawing.
        if (name === 'BLOCK_RECORD' && (rest.flags & 128)) continue;
        const entry = clean(rest, true);
        if (name === 'BLOCK_RECORD') {
          entry.name = blockKey(entry.name);
          // The model-space block repeats the entity list.
          if (entry.name !== '*MODEL_SPACE') r.blocks.push({ name: entry.name, entities: clean(entities ?? [], noHandles) });
        }
        entries.push(entry);
      }
      r.tables[name] = entries;
    }
    r.entities = clean(db.entities ?? [], noHandles);
    lib.dwg_free(got.data);
  } catch (err) {
    r.error = 'x';
    r.message = String(err);
  }
  return r;
}

const f32 = (v) => Math.fround(v);

// What the reader cannot see in an original: its deleted entities (which
// the reader lists as if they were not deleted, and the programs rightly do
// not keep) and whether some entities live in the extras section (which the
// reader lists at the end, POLYLINE vertices left out). Read from the entity
// section's own framing: type byte (0x80: deleted), flag byte, 16-bit length.
// The reader lists neither TRACE (9) nor 3DLINE (21) nor the parts of a
// complex entity (ATTRIB 16, SEQEND 17, VERTEX 20), so deleted ones of those
// do not count.
const unlisted = new Set([9, 16, 17, 20, 21]);
function rawFacts(file) {
  const d = readFileSync(file);
  const facts = { deleted: 0, extras: false };
  if (d.length < 0x2c) return facts;
  facts.extras = (d[0x28] | (d[0x29] << 8) | (d[0x2a] << 16)) !== 0;
  let p = d.readInt32LE(0x14);
  const end = Math.min(d.readInt32LE(0x18), d.length);
  while (p >= 0 && p + 4 <= end) {
    const type = d[p];
    const len = d.readUInt16LE(p + 2);
    if (len < 4) break;
    if ((type & 0x80) && !unlisted.has(type & 0x7f)) ++facts.deleted;
    p += len;
  }
  return facts;
}

class Pair {
  constructor(fx) {
    this.fx = fx;
    this.out = [];
  }

  add(path, a, b) {
    if (this.out.length < 60) this.out.push(`${path}\t${JSON.stringify(a) ?? 'null'}\t${JSON.stringify(b) ?? 'null'}`);
  }

  // Runs a comparison only to learn whether it finds anything.
  quiet(f) {
    const mark = this.out.length;
    const full = this.out.length >= 60;
    if (full) this.out.length = 59;
    const before = this.out.length;
    f();
    const same = this.out.length === before;
    this.out.length = full ? mark : before;
    return same;
  }

  realsMatch(a, b, coordinate) {
    if (a === b) return true;
    const { quantBits, single } = this.fx;
    // Coordinates too large for the grid (2^23 and above) are kept as they
    // are, and so rounded only to the real size.
    if (quantBits >= 0 && coordinate && Math.abs(a) < 0x800000)
      return Math.abs(a - b) <= 0.5 * 2 ** -quantBits * (1 + 1e-9) + 1e-9;
    if (single || quantBits >= 0) return f32(a) === f32(b);
    return false;
  }

  // coordinate: the value is a coordinate of a model-space point.
  value(path, a, b, coordinate) {
    if (typeof a === 'number' && typeof b === 'number') {
      if (!this.realsMatch(a, b, coordinate)) this.add(path, a, b);
      return;
    }
    if (a === b) return;
    if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object' || Array.isArray(a) !== Array.isArray(b)) {
      this.add(path, a, b);
      return;
    }
    if (Array.isArray(a)) {
      if (a.length !== b.length) this.add(`${path}/length`, a.length, b.length);
      for (let i = 0; i < Math.min(a.length, b.length); ++i) this.value(`${path}/${i}`, a[i], b[i], coordinate);
      return;
    }
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    const point = typeof a.x === 'number' && typeof a.y === 'number';
    for (const k of keys) {
      const c = k === 'extrusionDirection' ? false : coordinate && (point ? k === 'x' || k === 'y' || k === 'z' : true);
      this.value(`${path}/${k}`, a[k], b[k], c);
    }
  }

  entity(path, a, b) {
    if (this.fx.downgrade && (a.type === 'TEXT' || a.type === 'ATTDEF' || a.type === 'ATTRIB')) {
      // Release 10 has no vertical text alignment.
      a = { ...a, valign: b.valign };
      if (a.text && typeof a.text === 'object') a.text = { ...a.text, valign: b.text?.valign };
    }
    if (this.extras && a.type?.startsWith('POLYLINE') && !a.vertices?.length && b.vertices?.length) {
      // The reader loses the vertices of a POLYLINE kept in the extras
      // section of the original.
      a = { ...a, vertices: b.vertices };
    }
    this.value(path, a, b, true);
  }

  // b must be a with exactly `skips` entities left out (deleted or paper-space
  // entities of the original), in the same order; with `anyOrder` (an
  // original with an extras section) in any order.
  entityList(where, la, lb, skips, anyOrder) {
    if (la.length - lb.length !== skips) this.add(`${where}/length`, la.length - skips, lb.length);
    if (skips === 0 && !anyOrder) {
      for (let i = 0; i < Math.min(la.length, lb.length); ++i) this.entity(`${where}/${i}`, la[i], lb[i]);
      return;
    }
    const used = new Set();
    let next = 0;
    for (let k = 0; k < lb.length; ++k) {
      let found = -1;
      for (let i = anyOrder ? 0 : next; i < la.length && found < 0; ++i) {
        if (used.has(i)) continue;
        if (this.quiet(() => this.entity('', la[i], lb[k]))) found = i;
      }
      if (found < 0) {
        // Show the difference to the nearest candidate of the same type.
        const i = la.findIndex((e, j) => !used.has(j) && j >= (anyOrder ? 0 : next) && e.type === lb[k].type);
        if (i >= 0) this.entity(`${where}/${k}`, la[i], lb[k]);
        else this.add(`${where}/${k}`, null, lb[k]);
        if (!anyOrder) return;
        continue;
      }
      used.add(found);
      next = found + 1;
    }
  }

  // VIEWPORT entities are written after the others, in the order of their
  // ids: they are compared as a list of their own.
  entities(path, a, b, skips) {
    const vp = (e) => e.type === 'VIEWPORT';
    let va = a.filter(vp);
    const vb = b.filter(vp);
    if (this.fx.paper) va = [];
    this.entityList(`${path}@viewports`, va, vb, 0, false);
    this.entityList(path, a.filter((e) => !vp(e)), b.filter((e) => !vp(e)), skips, this.extras);
  }

  // Table entries by name: the entries of one name in order. An original of
  // an older release is read with fewer fields (and the reader lists
  // release-12 entries it makes up itself, such as the BYLAYER and BYBLOCK
  // linetypes), so then only the fields the original shows are compared and
  // entries the original lacks are allowed.
  table(table, la, lb, seen) {
    const fx = this.fx;
    if (fx.tables) {
      // Stored table records keep neither a linetype's description and
      // flags nor a style's last height.
      const drop = { LTYPE: ['description', 'standardFlag'], STYLE: ['lastHeight'] }[table] ?? [];
      const strip = (l) => l.map((e) => Object.fromEntries(Object.entries(e).filter(([k]) => !drop.includes(k))));
      la = strip(la);
      lb = strip(lb);
    }
    const group = (l) => {
      const m = new Map();
      for (const e of l) m.set(e.name, (m.get(e.name) ?? []).concat([e]));
      return m;
    };
    const ga = group(la);
    const gb = group(lb);
    for (const [name, ea] of ga) {
      if (fx.shared && seen.has(`T${table}${name}`)) continue;
      const eb = gb.get(name);
      if (!eb) {
        if (!fx.purged) this.add(`/tables/${table}/${name}`, ea[0], null);
        continue;
      }
      if (fx.upgrade) {
        // Reading release 12, the reader puts an entry of its own before
        // the drawing's STANDARD style, layer "0" and CONTINUOUS linetype:
        // any entry of the name may be the original's.
        const shown = (e) => Object.fromEntries(Object.keys(ea[0]).filter((k) => ea[0][k] !== undefined).map((k) => [k, e[k]]));
        const match = eb.find((e) => this.quiet(() => this.value('', ea[0], shown(e), false)));
        if (!match) this.value(`/tables/${table}/${name}`, ea[0], shown(eb[eb.length - 1]), false);
        continue;
      }
      if (ea.length !== eb.length) this.add(`/tables/${table}/${name}/count`, ea.length, eb.length);
      for (let i = 0; i < Math.min(ea.length, eb.length); ++i) this.value(`/tables/${table}/${name}/${i}`, ea[i], eb[i], false);
    }
    if (fx.upgrade || fx.shared) return;
    for (const [name, eb] of gb) if (!ga.has(name)) this.add(`/tables/${table}/${name}`, null, eb[0]);
  }

  run(a, b, seen, facts) {
    const fx = this.fx;
    this.extras = facts.extras;
    this.entities('/entities', a.entities, b.entities, facts.deleted + (fx.paper ? fx.paperCount ?? 0 : 0));
    // Blocks: the named ones by name, the anonymous ones in table order.
    const byName = (list) => {
      const m = new Map();
      for (const blk of list) m.set(blk.name, (m.get(blk.name) ?? []).concat(blk.entities));
      return m;
    };
    const ba = byName(a.blocks);
    const bb = byName(b.blocks);
    this.extras = false;
    for (const [name, list] of ba) {
      if (fx.shared && seen.has(`B${name}`)) continue;
      if (!bb.has(name)) {
        if (!fx.purged) this.add(`/blocks/${name}`, list.length, null);
        continue;
      }
      // Purging may drop some of the anonymous blocks.
      if (fx.purged && name.startsWith('*')) continue;
      this.entities(`/blocks/${name}`, list, bb.get(name), 0);
    }
    for (const name of bb.keys()) if (!ba.has(name) && !fx.shared) this.add(`/blocks/${name}`, null, bb.get(name).length);

    for (const [table, la] of Object.entries(a.tables)) {
      if (table === 'BLOCK_RECORD') continue;  // its entries are the blocks above
      if (fx.tables && !['LAYER', 'STYLE', 'LTYPE'].includes(table)) continue;
      if (fx.r10 && (table === 'APPID' || table === 'DIMSTYLE')) continue;
      this.table(table, la, b.tables[table] ?? [], seen);
    }
    if (!fx.sysvars) {
      for (const key of headerKeys) {
        if (fx.paper && key === 'TILEMODE') continue;  // without paper space the drawing is in model space
        if (fx.r10 && r10Lacks.has(key)) continue;
        this.value(`/header/${key}`, a.header[key], b.header[key], false);
      }
    }
    if (fx.shared) {
      for (const blk of a.blocks) seen.add(`B${blk.name}`);
      for (const [table, list] of Object.entries(a.tables)) for (const e of list) seen.add(`T${table}${e.name}`);
    }
  }
}

// Header variables that release 10 does not have.
const r10Lacks = new Set(['TILEMODE', 'MAXACTVP', 'PLIMMAX', 'PLIMMIN', 'PEXTMIN', 'PEXTMAX', 'UNITMODE',
  'SHADEDGE', 'SHADEDIF', 'PLIMCHECK', 'VISRETAIN']);

const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.trim());
const seen = new Set();
lines.forEach((line, index) => {
  const { a: fileA, b: fileB, fx: given } = JSON.parse(line);
  const fx = { quantBits: -1, ...given };
  const noHandles = fx.handles || !fx.realHandles;
  const a = read(fileA, noHandles);
  const b = read(fileB, noHandles);
  const pair = new Pair(fx);
  if (a.error === 0 && b.error === 0) pair.run(a, b, seen, rawFacts(fileA));
  else if (b.error !== 0 && b.message) pair.add('/error', a.message ?? null, b.message);
  process.stdout.write(`== ${index} ${a.error} ${b.error}\n`);
  for (const d of pair.out) process.stdout.write(d + '\n');
});
