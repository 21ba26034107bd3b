// Shared declarations of the templates module: the template checker, the
// static-tag fixer and the tokenizer plumbing both stand on.
#pragma once

#include "checkers/common/toolkit.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace templates {

namespace py = pybind11;

// Dotted path of this module; its logger and late-bound names live there.
inline constexpr const char *kModuleName = "quillon.staticanalysis.checkers.templates";

// This module itself, for the names read at call time (Visitor, the
// mutator and the collecting tokenizer class).
inline const pyutil::Import self_module{kModuleName};
using checkers::helpers;
inline const pyutil::Import HTMLParser{"html.parser", "HTMLParser"};

// --- Tokenizer plumbing (tokenizer.cpp) -------------------------------------

// Sets the raw-text element tables on a tokenizer subclass, so that a later
// release of html.parser with wider tables does not change what the
// subclasses see: only script and style content is raw text.
void pin_raw_text_elements(pyutil::ClassBuilder &cls);

// The start-tag callback shared by the checker and the collecting
// tokenizers: calls the object's "visit_<tag>" with `attrs` when it has one.
void dispatch_starttag(py::handle self, py::handle tag, py::handle attrs);

// Calls `each(value)` for every (name, value) pair of a start tag's `attrs`
// whose name is `attribute`, in source order.
void for_each_value(py::handle attrs, const char *attribute, const std::function<void(py::handle)> &each);

// Binds "visit_<element>" for each element that loads through "src" to the
// class's own visit_element_with_src, the very same operation.
void alias_src_elements(py::handle cls);

// --- Code-point text (rewrite.cpp) ------------------------------------------

// Template text by code point, so that offsets match Python's indices and
// the tokenizer's columns.
using Text = std::u32string;

Text to_text(py::handle str);       // a str (or subclass) to code points
py::str to_str(const Text &text);   // back to the most compact str

inline Text ascii(const char *s) { return Text(s, s + std::char_traits<char>::length(s)); }

inline bool starts_with(const Text &text, const Text &prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// One attribute value written between quotation marks inside a start tag,
// as offsets into the template text: [begin, end) covers the quotes.
struct QuotedValue {
    std::size_t begin;
    std::size_t end;
    Text inner;  // the characters between the quotes, as written
};

// The attribute spans of one raw start tag ("<img src='a' alt=b>"), in the
// order the tokenizer delivers its attributes; nullopt when a quotation
// mark is left open (the tokenizer's reading of it is not followed then).
struct RawAttribute {
    bool quoted;
    std::size_t value_begin;  // inside the quotes, relative to the tag
    std::size_t value_end;
};
std::optional<std::vector<RawAttribute>> scan_start_tag(const Text &tag);

// Offsets at which each line of `text` starts, lines split at line feeds
// only, as the tokenizer counts them.
std::vector<std::size_t> line_starts(const Text &text);

// What the Django template syntax of a text says about where a rewrite may
// go and whether the static tag library still needs loading.
struct TemplateLayout {
    std::size_t extends_end = npos;               // after "{% extends ... %}" when it comes first
    std::vector<std::size_t> static_loads;        // starts of loads that give the static tag
    std::vector<std::pair<std::size_t, std::size_t>> verbatim;  // ranges left as written
    std::vector<std::pair<std::size_t, std::size_t>> tags;      // every "{% %}", "{{ }}", "{# #}"
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // A value at `offset` may become a static tag: not before an extends tag
    // (which must come first), not inside a verbatim block and not inside
    // another template tag.
    bool may_rewrite_at(std::size_t offset) const;
    // The static tag is loaded before `offset`.
    bool loads_static_before(std::size_t offset) const;
};
TemplateLayout template_layout(const Text &text);

// The address a STATIC_URL setting stands for: a relative one is served
// from the site root, as Django itself prefixes it.
Text effective_static_url(const Text &static_url);

// A path the static tag reproduces exactly: no quotation marks, backslashes,
// line breaks or template delimiters (which break the tag), no "?", "#" or
// "%" (which the tag percent-encodes) and no leading slash (which the tag
// joins onto the site root instead of the static URL).
bool static_tag_can_hold(const Text &path);

// Inserts "{% load static %}" after the extends tag, or as the first line.
Text with_static_load(const Text &text, const TemplateLayout &layout);

// --- Bindings, in the module's load order ------------------------------------

bool is_hardcoded_path(py::handle value);

// Both codes, once: symbol and description.
extern const checkers::MessageTable messages;

void bind_checker(py::module_ &m);  // BaseTemplateChecker, Checker, is_hardcoded_path
void bind_fixer(py::module_ &m);    // Visitor, build_transformer_visitor, mutators

}  // namespace templates
