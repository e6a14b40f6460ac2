// The table of hand-built entity records (tests/dwg_fixtures.h) shared by
// the fixture tests and the generated reader's test: per release, records
// with the entity-mode parts and the option bits the published layouts
// describe, alone or as a chain (a POLYLINE or an INSERT with the follow bit,
// what follows it, and the SEQEND that points back at it).
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include "dwgkit/kit.h"
#include "tests/dwg_fixtures.h"

namespace fixture {

// One row: a release, a name and the records (one, or a chain).
struct Case {
  int release;
  const char* name;
  std::function<std::vector<Entity>()> make;
  // False where the independent reader does not know a part the layouts
  // give (it then misreads the original itself).
  bool independentReader = true;
  // False where the record uses a part the release's description leaves
  // out (the kit reads it as the next release stores it) or lays out
  // otherwise.
  bool described = true;
};

template <class F>
Case single(int release, const char* name, F f) {
  return {release, name, [f] { return std::vector<Entity>{f()}; }};
}

inline Entity ent(int type, uint8_t mode, uint16_t opts, Body body) {
  Entity e;
  e.type = type, e.mode = mode, e.opts = opts, e.body = std::move(body);
  return e;
}

// Extended data: application 0, a text, a real.
inline std::vector<uint8_t> someXdata() {
  Bytes x;
  x.u8(1), x.u16(0);
  x.u8(0), x.u8(2), x.u8('o'), x.u8('k');
  x.u8(40), x.f64(2.5);
  return x.b;
}

// The records of `ents` placed from file offset `at` on: a SEQEND gets the
// address of the chain head before it.
inline std::vector<std::vector<uint8_t>> records(int release, uint32_t at, const std::vector<Entity>& ents) {
  std::vector<std::vector<uint8_t>> out;
  uint32_t head = 0;
  for (Entity e : ents) {
    if (e.type == etSeqend) {
      e.body.bytes.b.clear();
      e.body.bytes.u32(head);
    }
    if ((e.type == etInsert || e.type == etPolyline) && (e.mode & mFollow)) head = at;
    out.push_back(record(release, e));
    at += static_cast<uint32_t>(out.back().size());
  }
  return out;
}

// The entity section's first address in a drawing.
inline uint32_t entitiesStart(const std::vector<uint8_t>& drawing) { return loadU32(&drawing[0x14]); }

inline std::vector<Case> cases() {
  using namespace fixture;
  std::vector<Case> c;
  for (int rel : {10, 12}) {
    // LINE with the elevation bit: its points go without Z, no elevation stored.
    c.push_back(single(rel, "flat line", [] {
                   Entity e = ent(etLine, mElevation | mColor | mLinetype, 0,
                                  Body().pt2(10, 1, 2).implied(30, 0).pt2(11, 3, 4).implied(31, 0));
                   e.color = 5, e.linetype = 2;
                   return e;
                 }));
    c.push_back(single(rel, "3D line, thickness, extrusion", [] {
                   Entity e = ent(etLine, mThickness, 0x01,
                                  Body().pt3(10, 1, 2, 3).pt3(11, 4, 5, 6).pt3(210, 0, 0.6, 0.8));
                   e.thickness = 1.5;
                   return e;
                 }));
    // Both values: thickness first in release 12, elevation first in 10.
    c.push_back(single(rel, "circle, thickness and elevation", [] {
                   Entity e = ent(etCircle, mThickness | mElevation, 0x01,
                                  Body().pt2(10, 1, 1).implied(30, 10).real(40, 3).pt3(210, 0, 0, -1));
                   e.thickness = 2, e.elevation = 10;
                   return e;
                 }));
    c.back().described = rel >= 11;  // release 10: no CIRCLE extrusion described
    c.push_back(single(rel, "point with angle, handle", [] {
                   Entity e = ent(etPoint, 0, 0x02, Body().pt3(10, 1, 2, 3).real(50, 0.5));
                   e.handle = {0x01, 0x2C};
                   return e;
                 }));
    c.back().described = rel >= 11;  // release 10: no POINT angle described
    c.push_back(single(rel, "arc", [] {
                   return ent(etArc, 0, 0, Body().pt2(10, 5, 6).real(40, 2).real(50, 0.25).real(51, 3));
                 }));
    c.push_back(single(rel, "insert with every option", [] {
                   return ent(etInsert, 0, 0x1FF,
                              Body().i16(-2, 0).pt2(10, 1, 2).real(41, 2).real(42, 3).real(50, 0.5)
                                  .real(43, 4).i16(70, 2).i16(71, 3).real(44, 5).real(45, 6)
                                  .pt3(210, 0, 0, 1));
                 }));
    // The aligned dimension: elevation 2, every point stored 3D.
    c.push_back(single(rel, "dimension with elevation", [] {
                   Entity e = ent(etDimension, mElevation, 0x0A | 0x10,
                                  Body().i16(-2, 2).pt3(10, 8, 8, 2).pt2(11, 7.5, 8.5).byte(70, 1)
                                      .pt3(13, 6, 8, 2).pt3(14, 7, 7, 2));
                   e.elevation = 2;
                   return e;
                 }));
    c.push_back(single(rel, "dimension with text and angle", [] {
                   return ent(etDimension, 0, 0x02 | 0x04 | 0x08 | 0x10 | 0x100,
                              Body().i16(-2, 2).pt3(10, 1, 2, 3).pt2(11, 4, 5).byte(70, 0)
                                  .str(1, "<> mm").pt3(13, 6, 7, 8).pt3(14, 9, 7, 8).real(50, 0.5));
                 }));
  }
  // Release 12 only: the extra flag's parts, text options, viewports.
  c.push_back(single(12, "extended data and paper space", [] {
                 Entity e = ent(etArc, mColor, 0, Body().pt2(10, 1, 1).real(40, 1).real(50, 0).real(51, 1));
                 e.color = 1, e.xdata = someXdata(), e.paper = true, e.viewport = 2;
                 e.handle = {0x4C};
                 return e;
               }));
  c.push_back(single(12, "text with its options", [] {
                 return ent(etText, 0, 0x7F | 0x100,
                            Body().pt2(10, 1, 2).real(40, 0.2).str(1, "fixture").real(50, 0.3)
                                .real(41, 0.8).real(51, 0.1).byte(7, 0).byte(71, 2).byte(72, 1)
                                .pt2(11, 3, 4).byte(73, 2));
               }));
  c.push_back(single(12, "viewport", [] {
                 Entity e = ent(etViewport, 0, 0, Body().pt3(10, 5, 4, 0).real(40, 10).real(41, 8).i16(69, 2));
                 e.paper = true, e.viewport = 1;
                 return e;
               }));
    // Further record types in both releases, each with every option bit the
  // layouts give it there.
  for (int rel : {10, 12}) {
    const bool r12 = rel >= 11;
    c.push_back(single(rel, "trace at an elevation", [] {
      Entity e = ent(etTrace, mColor | mElevation, 0,
                     Body().pt2(10, 0, 0).implied(30, 1).pt2(11, 1, 0).implied(31, 1)
                         .pt2(12, 0, 1).implied(32, 1).pt2(13, 1, 1).implied(33, 1));
      e.color = 3, e.elevation = 1;
      return e;
    }));
    // Release 12 gives a SOLID an extrusion direction; release 10 stores none.
    c.push_back(single(rel, "solid with thickness", [r12] {
      Body b;
      b.pt2(10, 0, 0).pt2(11, 2, 0).pt2(12, 0, 2).pt2(13, 2, 2);
      if (r12) b.pt3(210, 0, 0, -1);
      Entity e = ent(etSolid, mThickness, r12 ? 0x01 : 0, std::move(b));
      e.thickness = 0.5;
      return e;
    }));
    c.push_back(single(rel, "3D face with invisible edges", [] {
      return ent(et3dFace, mLinetype, 0x01,
                 Body().pt3(10, 0, 0, 1).pt3(11, 1, 0, 2).pt3(12, 1, 1, 3).pt3(13, 0, 1, 4).i16(70, 0x0F));
    }));
    // A 3D face is one of the flat types: the elevation bit drops its Zs.
    c.push_back(single(rel, "flat 3D face", [] {
      return ent(et3dFace, mElevation, 0,
                 Body().pt2(10, 0, 0).implied(30, 0).pt2(11, 1, 0).implied(31, 0)
                     .pt2(12, 1, 1).implied(32, 0).pt2(13, 0, 1).implied(33, 0));
    }));
    c.push_back(single(rel, "shape with its options", [r12] {
      Body b;
      b.pt2(10, 1, 2).real(40, 0.5).byte(-3, 5).real(50, 0.25).byte(7, 0);
      if (r12) b.real(41, 0.75).real(51, 0.125);
      return ent(etShape, 0, r12 ? 0x0F : 0x03, std::move(b));
    }));
    c.push_back(single(rel, "attribute definition with its options", [r12] {
      Body b;
      b.pt2(10, 1, 2).real(40, 0.2).str(1, "dflt").str(3, "Prompt?").str(2, "TAG").byte(70, 0x0B)
          .real(50, 0.5).real(41, 0.9).real(51, 0.2).byte(7, 0).byte(71, 4).byte(72, 2).pt2(11, 3, 4);
      if (r12) b.pt3(210, 0, 0, 1).byte(74, 3);
      return ent(etAttdef, 0, r12 ? 0x3FE : 0xFE, std::move(b));
    }));
    c.push_back({rel, "insert, attribute, sequence end", [r12] {
                   Entity ins = ent(etInsert, mFollow, 0, Body().i16(-2, 0).pt2(10, 5, 5));
                   Body b;
                   b.pt2(10, 5, 6).real(40, 0.3).str(1, "value").str(2, "TAG").byte(70, 0x04)
                       .real(50, 0.1).real(41, 1.1).real(51, 0.05).byte(7, 0).byte(71, 2).byte(72, 1)
                       .pt2(11, 7, 6);
                   if (r12) b.pt3(210, 0, 0, 1).byte(74, 1);
                   Entity att = ent(etAttrib, mColor, r12 ? 0x3FE : 0xFE, std::move(b));
                   att.color = 2;
                   return std::vector<Entity>{ins, att, ent(etSeqend, 0, 0, Body())};
                 }});
    c.push_back({rel, "polyline, vertices, sequence end", [r12] {
                   Body pb;
                   pb.implied(10, 0).implied(20, 0).implied(30, 2).byte(70, 1).real(40, 0.1).real(41, 0.2)
                       .pt3(210, 0, 0, 1).i16(71, 2).i16(72, 3);
                   if (r12) pb.i16(75, 6);
                   Entity pl = ent(etPolyline, mFollow | mElevation, r12 ? 0x13F : 0x3F, std::move(pb));
                   pl.elevation = 2;
                   Body vb;
                   vb.pt2(10, 1, 1).implied(30, 2).real(40, 0.3).real(41, 0.4).real(42, 0.5).byte(70, 2)
                       .real(50, 1.5);
                   Entity v1 = ent(etVertex, mElevation, 0x1F, std::move(vb));
                   v1.elevation = 2;
                   Entity v2 = ent(etVertex, mElevation, 0, Body().pt2(10, 3, 1).implied(30, 2));
                   v2.elevation = 2;
                   return std::vector<Entity>{pl, v1, v2, ent(etSeqend, 0, 0, Body())};
                 }});
  }
  // The surface densities of release 12 (option bits 0x40, 0x80), which
  // the independent reader does not read.
  c.push_back({12, "mesh with surface densities", [] {
                 Entity pl = ent(etPolyline, mFollow, 0x1F1,
                                 Body().implied(30, 0).byte(70, 16).i16(71, 1).i16(72, 1).i16(73, 6)
                                     .i16(74, 8).i16(75, 8));
                 Entity v = ent(etVertex, mElevation, 0x08, Body().pt2(10, 1, 2).implied(30, 3).byte(70, 64));
                 v.elevation = 3;
                 return std::vector<Entity>{pl, v, ent(etSeqend, 0, 0, Body())};
               }});
  c.back().independentReader = false;
  c.push_back(single(10, "3D line with extrusion", [] {
    return ent(et3dLine, 0, 0x01, Body().pt3(10, 1, 2, 3).pt3(11, 4, 5, 6).pt3(210, 0, 1, 0));
  }));
  // A polyface mesh: vertices at their elevation, then a face record
  // without a location (its own bit), giving vertex numbers, the third
  // edge invisible.
  c.push_back({12, "polyface mesh", [] {
                 std::vector<Entity> out;
                 Entity pl = ent(etPolyline, mFollow, 0x31,
                                 Body().implied(30, 0).byte(70, 64).i16(71, 3).i16(72, 1));
                 out.push_back(pl);
                 const double pts[3][3] = {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}};
                 for (const auto& p : pts) {
                   Entity v = ent(etVertex, mElevation, 0x08, Body().pt2(10, p[0], p[1]).implied(30, p[2]).byte(70, 192));
                   v.elevation = p[2];
                   out.push_back(v);
                 }
                 out.push_back(ent(etVertex, 0, 0x4000 | 0x08 | 0x20 | 0x40 | 0x80 | 0x100,
                                   Body().byte(70, 128).i16(71, 1).i16(72, 2).i16(73, -3).i16(74, 0)));
                 out.push_back(ent(etSeqend, 0, 0, Body()));
                 return out;
               }});
  for (int rel : {10, 12}) {
    // Option bit 0x80: the leader length (group 40) of a radius or
    // diameter dimension, one real; the record's size leaves room for no
    // more, with or without the elevation bit.
    c.push_back(single(rel, "diameter dimension with leader length", [] {
                   return ent(etDimension, 0, 0x02 | 0x20 | 0x80,
                              Body().i16(-2, 2).pt3(10, 4, 0, 0).pt2(11, 1, 1).byte(70, 3)
                                  .pt3(15, -4, 0, 0).real(40, 1.5));
                 }));
    c.push_back(single(rel, "radius dimension at an elevation", [] {
                   Entity e = ent(etDimension, mElevation, 0x02 | 0x20 | 0x80,
                                  Body().i16(-2, 2).pt3(10, 3, 0, 1).pt2(11, 2, 0.5).byte(70, 4)
                                      .pt3(15, 0, 0, 1).real(40, 0.75));
                   e.elevation = 1;
                   return e;
                 }));
    // Description a gives the bit a 2D point (and a Z with the elevation
    // bit) in release 12 only: it reads past these records.
    if (rel >= 11) c[c.size() - 1].described = c[c.size() - 2].described = false;
  }
  return c;
}

}  // namespace fixture
