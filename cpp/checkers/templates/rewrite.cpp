// Text work of the static-tag fixer, by code point: where the attribute
// values of a start tag stand, what the template's Django syntax allows, and
// which paths the static tag reproduces.
#include "templates.hpp"

#include <algorithm>

namespace templates {

namespace {

bool is_space(char32_t c) { return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c)); }

// Python's str.strip() and str.split().
Text strip(const Text &text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::vector<Text> split(const Text &text) {
    std::vector<Text> bits;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t b = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > b) bits.push_back(text.substr(b, i - b));
    }
    return bits;
}

// "{% load ... %}" that makes the static tag available: the library itself,
// or the tag taken from it by name ("{% load static from static %}").
bool loads_static(const std::vector<Text> &bits) {
    const Text name = ascii("static");
    if (bits.size() >= 4 && bits[bits.size() - 2] == ascii("from"))
        return bits.back() == name && std::find(bits.begin() + 1, bits.end() - 2, name) != bits.end() - 2;
    return std::find(bits.begin() + 1, bits.end(), name) != bits.end();
}

}  // namespace

Text to_text(py::handle str) {
    PyObject *s = str.ptr();
    if (!PyUnicode_Check(s)) throw py::type_error("text expected");
    Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    Text out(static_cast<std::size_t>(n), U'\0');
    for (Py_ssize_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = PyUnicode_READ(kind, data, i);
    return out;
}

py::str to_str(const Text &text) {
    PyObject *s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

std::vector<std::size_t> line_starts(const Text &text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == U'\n') starts.push_back(i + 1);
    return starts;
}

// Follows the tokenizer's reading of a start tag: the tag name, then
// attributes, each a name optionally followed by "=" and a value that is
// quoted or runs to the next blank or ">", separated by blanks and slashes.
std::optional<std::vector<RawAttribute>> scan_start_tag(const Text &tag) {
    const std::size_t n = tag.size();
    auto separators = [&](std::size_t k) {
        while (k < n && (is_space(tag[k]) || (tag[k] == U'/' && !(k + 1 < n && tag[k + 1] == U'>')))) ++k;
        return k;
    };
    std::size_t k = 2;  // "<" and the first letter of the name
    while (k < n && !(tag[k] == U'\t' || tag[k] == U'\n' || tag[k] == U'\r' || tag[k] == U'\f' || tag[k] == U' ' ||
                      tag[k] == U'/' || tag[k] == U'>' || tag[k] == U'\0'))
        ++k;
    k = separators(k);

    std::vector<RawAttribute> attributes;
    while (k < n) {
        char32_t before = tag[k - 1];
        if (!(before == U'\'' || before == U'"' || before == U'/' || is_space(before))) break;
        if (is_space(tag[k]) || tag[k] == U'/' || tag[k] == U'>') break;
        ++k;
        while (k < n && !(is_space(tag[k]) || tag[k] == U'/' || tag[k] == U'=' || tag[k] == U'>')) ++k;

        RawAttribute attribute{false, k, k};
        std::size_t j = k;
        while (j < n && is_space(tag[j])) ++j;
        if (j < n && tag[j] == U'=') {
            while (j < n && tag[j] == U'=') ++j;
            while (j < n && is_space(tag[j])) ++j;
            if (j < n && (tag[j] == U'\'' || tag[j] == U'"')) {
                std::size_t close = tag.find(tag[j], j + 1);
                if (close == Text::npos) return std::nullopt;
                attribute = {true, j + 1, close};
                k = close + 1;
            } else {
                std::size_t end = j;
                while (end < n && tag[end] != U'>' && !is_space(tag[end])) ++end;
                attribute = {false, j, end};
                k = end;
            }
        }
        attributes.push_back(attribute);
        k = separators(k);
    }
    return attributes;
}

bool TemplateLayout::may_rewrite_at(std::size_t offset) const {
    if (extends_end != npos && offset < extends_end) return false;
    auto inside = [offset](const std::pair<std::size_t, std::size_t> &r) { return r.first <= offset && offset < r.second; };
    return std::none_of(verbatim.begin(), verbatim.end(), inside) && std::none_of(tags.begin(), tags.end(), inside);
}

bool TemplateLayout::loads_static_before(std::size_t offset) const {
    return std::any_of(static_loads.begin(), static_loads.end(), [offset](std::size_t at) { return at < offset; });
}

// Reads the text as Django's lexer does: "{% %}", "{{ }}" and "{# #}" tags,
// each closed on its own line, with verbatim blocks left as text, and
// "{% comment %}" blocks skipped as the parser skips them.
TemplateLayout template_layout(const Text &text) {
    TemplateLayout layout;
    const std::size_t n = text.size();
    bool seen_node = false;       // a tag that makes a node has come (extends must be first)
    bool in_comment = false;
    Text verbatim_end;            // the block that closes the current verbatim block
    std::size_t verbatim_begin = 0;

    std::size_t p = 0;
    while (p + 1 < n) {
        if (text[p] != U'{') {
            ++p;
            continue;
        }
        char32_t kind = text[p + 1];
        char32_t close = kind == U'%' ? U'%' : kind == U'{' ? U'}' : kind == U'#' ? U'#' : 0;
        std::size_t found = Text::npos;
        if (close)
            for (std::size_t q = p + 2; q + 1 < n && text[q] != U'\n'; ++q)
                if (text[q] == close && text[q + 1] == U'}') {
                    found = q;
                    break;
                }
        if (found == Text::npos) {
            ++p;
            continue;
        }
        const std::size_t end = found + 2;
        const Text content = strip(text.substr(p + 2, found - p - 2));

        if (!verbatim_end.empty()) {
            if (kind == U'%' && content == verbatim_end) {
                layout.verbatim.emplace_back(verbatim_begin, end);
                verbatim_end.clear();
            }
            p = end;
            continue;
        }
        layout.tags.emplace_back(p, end);
        if (kind == U'%') {
            std::vector<Text> bits = split(content);
            if (in_comment) {
                if (content == ascii("endcomment")) in_comment = false;
            } else if (!bits.empty()) {
                if (!seen_node && bits[0] == ascii("extends")) layout.extends_end = end;
                if (bits[0] == ascii("comment")) in_comment = true;
                if (bits[0] == ascii("load") && loads_static(bits)) layout.static_loads.push_back(p);
            }
            if (content.substr(0, 9) == ascii("verbatim") || starts_with(content, ascii("verbatim "))) {
                verbatim_end = ascii("end") + content;
                verbatim_begin = p;
            }
            seen_node = true;
        } else if (kind == U'{' && !in_comment) {
            seen_node = true;
        }
        p = end;
    }
    if (!verbatim_end.empty()) layout.verbatim.emplace_back(verbatim_begin, n);
    return layout;
}

Text effective_static_url(const Text &static_url) {
    if (starts_with(static_url, ascii("http://")) || starts_with(static_url, ascii("https://")) ||
        starts_with(static_url, ascii("/")))
        return static_url;
    return ascii("/") + static_url;
}

bool static_tag_can_hold(const Text &path) {
    if (!path.empty() && path[0] == U'/') return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        switch (path[i]) {
            case U'"': case U'\'': case U'\\': case U'\n': case U'\r':
            case U'?': case U'#': case U'%':
                return false;
            case U'{':
                if (i + 1 < path.size() && path[i + 1] == U'{') return false;
                break;
            default:
                break;
        }
    }
    return true;
}

Text with_static_load(const Text &text, const TemplateLayout &layout) {
    const Text newline = text.find(ascii("\r\n")) != Text::npos ? ascii("\r\n") : ascii("\n");
    const Text load = ascii("{% load static %}");
    if (layout.extends_end != TemplateLayout::npos)
        return text.substr(0, layout.extends_end) + newline + load + text.substr(layout.extends_end);
    return load + newline + text;
}

}  // namespace templates
