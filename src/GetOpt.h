// GetOpt: the command-line option parser of both programs, in the style of getopt_long.
//
// An option table is a list of descriptors: short letters, long names (without "--"), a value
// kind (none, or required with a display name), an effect and description lines. getOpt()
// scans the argument words left to right and stops at the first positional argument ("--"
// also ends the options). Long names match exactly or by unique prefix, values attach with
// "=" or come from the next word; short options group ("-Bl") and take attached values
// ("-wo"). Errors do not stop the scan; the messages come out with the value and ambiguity
// messages first, then the unrecognised ones, each in command-line order.
//
// Argument words are bytes: they are decoded as UTF-8 leniently (an invalid byte is one
// character of its own that matches no option letter), and messages repeat the bytes typed.
//
// Contents: ArgKind, OptDescr, GetOptResult, getOpt(), usageInfo(), optionErrorText(); the
// untyped core (OptionShape, scanWords, layoutRows) that the templates project onto; the
// helpers that both programs build their command line with (flagOption, getOptOrFail,
// applyEffects).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Fatal.h"

namespace quorix {

enum class ArgKind { None, Required };

// One row of an option table. A flag's effect is noArg; an option with a value has its effect
// made from the value text by withArg.
template <class A>
struct OptDescr {
  std::vector<char32_t> shortLetters;
  std::vector<std::string> longNames;
  ArgKind kind = ArgKind::None;
  std::string valueName;  // display name of a required value
  A noArg{};
  std::function<A(const std::string&)> withArg;
  std::vector<std::string> description;
};

template <class A>
struct GetOptResult {
  std::vector<A> effects;               // recognised options, command-line order
  std::vector<std::string> positional;  // in order
  std::vector<std::string> messages;    // in report order, each ending in a newline
};

// ---------------------------------------------------------------------------------------
// Untyped core

struct OptionShape {
  const std::vector<char32_t>* shortLetters;
  const std::vector<std::string>* longNames;
  ArgKind kind;
  const std::string* valueName;
  const std::vector<std::string>* description;
};

struct Recognised {
  std::size_t option;                // index into the table
  std::optional<std::string> value;  // for an option with a value
};

struct ScanResult {
  std::vector<Recognised> recognised;
  std::vector<std::string> positional;
  std::vector<std::string> messages;
};

ScanResult scanWords(const std::vector<OptionShape>& table, const std::vector<std::string>& words);

// The header and a newline, then one row per option and description line: two blanks, the
// short column, two blanks, the long column (both padded to the widest), two blanks, the
// description line, a newline.
std::string layoutRows(std::string_view header, const std::vector<OptionShape>& table);

// ---------------------------------------------------------------------------------------
// Typed interface

template <class A>
std::vector<OptionShape> optionShapes(const std::vector<OptDescr<A>>& table) {
  std::vector<OptionShape> shapes;
  shapes.reserve(table.size());
  for (const auto& d : table)
    shapes.push_back({&d.shortLetters, &d.longNames, d.kind, &d.valueName, &d.description});
  return shapes;
}

// Parses words (the program name excluded) against table.
template <class A>
GetOptResult<A> getOpt(const std::vector<OptDescr<A>>& table, const std::vector<std::string>& words) {
  ScanResult scan = scanWords(optionShapes(table), words);
  GetOptResult<A> r;
  r.effects.reserve(scan.recognised.size());
  for (auto& rec : scan.recognised) {
    const OptDescr<A>& d = table[rec.option];
    r.effects.push_back(d.kind == ArgKind::None ? d.noArg : d.withArg(*rec.value));
  }
  r.positional = std::move(scan.positional);
  r.messages = std::move(scan.messages);
  return r;
}

// The table layout with a header.
template <class A>
std::string usageInfo(std::string_view header, const std::vector<OptDescr<A>>& table) {
  return layoutRows(header, optionShapes(table));
}

// The text of an option error: the messages, then the table layout with help as its header.
// The program raises it as a user error with ")" appended.
template <class A>
std::string optionErrorText(const std::vector<std::string>& messages, std::string_view help,
                            const std::vector<OptDescr<A>>& table) {
  std::string text;
  for (const auto& m : messages) text += m;
  text += usageInfo(help, table);
  return text;
}

// ---------------------------------------------------------------------------------------
// A program's command line

// A flag with one short letter, one long name, its effect and one line of description.
template <class A>
OptDescr<A> flagOption(char32_t letter, std::string longName, A effect, std::string description) {
  OptDescr<A> d;
  d.shortLetters = {letter};
  d.longNames = {std::move(longName)};
  d.noArg = std::move(effect);
  d.description = {std::move(description)};
  return d;
}

// getOpt() for a program: any option error ends the run as a user error carrying
// optionErrorText() with help as the table's header, and ")" appended.
template <class A>
GetOptResult<A> getOptOrFail(const std::vector<OptDescr<A>>& table, const std::vector<std::string>& words,
                             std::string_view help) {
  GetOptResult<A> r = getOpt(table, words);
  if (!r.messages.empty()) userError(optionErrorText(r.messages, help, table) + ")");
  return r;
}

// The option record that the effects make of defaults: e1 (e2 (... (en defaults))), the last
// option's effect applied first, so that of repeated options the first prevails.
template <class O>
O applyEffects(const std::vector<std::function<O(O)>>& effects, O defaults) {
  for (auto it = effects.rbegin(); it != effects.rend(); ++it) defaults = (*it)(std::move(defaults));
  return defaults;
}

}  // namespace quorix
