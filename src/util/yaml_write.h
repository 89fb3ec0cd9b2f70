#pragma once

#include <string>

#include "util/json.h"

namespace drel::util {

struct YAMLWriteOptions {
  // Spaces per nesting level (2 to 9). Block sequences nested in a mapping are
  // indented by one level, and a mapping inside a sequence item starts on the
  // item's line ("-   key: v" with four spaces).
  int indent = 4;
  // Sort every mapping's keys the way Go's YAML writer orders map keys: runs of
  // digits compare by numeric value ("a2" before "a10"), letters after digits.
  // Off: keys keep their stored order (records in declared order).
  bool sortKeys = false;
  // A mapping value that is an empty map is written as a bare "key:" instead
  // of "key: {}" (used for commented templates). Empty maps elsewhere, and at
  // the top, stay "{}".
  bool bareEmptyMapValues = false;
};

// Writes value as block-style YAML, ending with a line break:
// - strings stay plain unless they would read back as another type (checked
//   with ResolvePlainScalar, plus "<<" and sexagesimal numbers such as 1:20),
//   which are double-quoted; strings that plain YAML cannot hold (indicators,
//   ": ", " #", leading or trailing spaces) are single-quoted; strings with
//   control characters are double-quoted with escapes;
// - multi-line strings are literal blocks ("|", "|-", "|+", with an
//   indentation digit when the text starts with a space or line break) unless
//   a line ends in a space, then double-quoted;
// - invalid UTF-8 strings are written as !!binary base64;
// - floats in Go's shortest form ("1.5", "1e+06", ".inf", ".nan"), integers in
//   decimal, null as "null";
// - empty maps and lists as "{}" and "[]".
// No line is folded.
std::string MarshalYAML(const Json& value, const YAMLWriteOptions& options = {});

// Go's YAML map-key order (see YAMLWriteOptions::sortKeys): true when a sorts
// before b.
bool YAMLKeyLess(const std::string& a, const std::string& b);

// Go's %v of a float64: the shortest text that reads back exactly, in
// exponent form below 1e-4 and from 1e+06 up ("1.5", "1e+06", "+Inf", "NaN").
std::string FormatGoFloat(double f);

}  // namespace drel::util
