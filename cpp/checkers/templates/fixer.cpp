// The static-tag fixer: the template visitor, the collecting tokenizers and
// the mutator that turns hard-coded static addresses into static tags.
#include "templates.hpp"

#include <algorithm>

namespace templates {

namespace {

// --- Start tags seen while the mutator feeds its tokenizer --------------------

struct SeenTag {
    py::object position;  // getpos(): the opening bracket
    py::object raw;       // get_starttag_text()
    // The (name, value) pairs as html.parser delivers them, with character references already
    // decoded, which is why add_tag compares them with the raw text.
    py::object attrs;
};

// The pointer is borrowed and only compared for identity, so whoever records must keep the parser
// alive.
struct TagLog {
    PyObject *parser;
    std::vector<SeenTag> tags;
};

// The log of the innermost RecordTags on this thread, null when nothing records. The Python
// callback has no parameter for it, so mutator_handle_starttag finds it here.
thread_local TagLog *tag_log = nullptr;

// Keeps the start tags that `parser` delivers while this object lives.
class RecordTags {
public:
    explicit RecordTags(py::handle parser) : previous_(tag_log) {
        log_.parser = parser.ptr();
        tag_log = &log_;
    }
    ~RecordTags() { tag_log = previous_; }
    // A copy would restore the previous log a second time, and tag_log would still point into the
    // original object.
    RecordTags(const RecordTags &) = delete;
    RecordTags &operator=(const RecordTags &) = delete;
    std::vector<SeenTag> &tags() { return log_.tags; }

private:
    TagLog log_;
    TagLog *previous_;
};

// The quoted attribute values of a template's start tags, each rewritten at
// most once, and the text they give.
class Rewrite {
public:
    Rewrite(py::handle html, std::vector<SeenTag> &tags) : text_(to_text(html)), layout_(template_layout(text_)) {
        std::vector<std::size_t> starts = line_starts(text_);
        for (SeenTag &tag : tags) add_tag(tag, starts);
    }

    // Every value written exactly as `hit` becomes the static tag of `path`.
    void replace(const Text &hit, const Text &path) {
        // The path "css/a.css" gives '{% static "css/a.css" %}', outer quotes included, because
        // the replacement covers the old quotes too. The caller has already refused paths that
        // contain either kind of quote.
        const Text value = ascii("'{% static \"") + path + ascii("\" %}'");
        for (Value &v : values_)
            if (!v.replacement && v.quoted.inner == hit) v.replacement = value;
    }

    bool changed() const {
        return std::any_of(values_.begin(), values_.end(), [](const Value &v) { return bool(v.replacement); });
    }

    // Copies the untouched text between replaced spans in one pass, which relies on values_ being
    // in ascending order without overlaps; `at` is the end of the last replaced span.
    Text result() const {
        Text out;
        std::size_t at = 0, first = Text::npos;
        for (const Value &v : values_) {
            if (!v.replacement) continue;
            if (first == Text::npos) first = v.quoted.begin;
            out.append(text_, at, v.quoted.begin - at);
            out += *v.replacement;
            at = v.quoted.end;
        }
        out.append(text_, at, Text::npos);
        // One load ahead of the first replaced value serves the later ones too. The layout's
        // offsets belong to the original text, but extends_end still fits `out`, since
        // may_rewrite_at refuses any value before it.
        if (first != Text::npos && !layout_.loads_static_before(first)) return with_static_load(out, layout_);
        return out;
    }

private:
    struct Value {
        QuotedValue quoted;
        std::optional<Text> replacement;
    };

    // The quoted values of one start tag whose delivered value is the text
    // as written (no character references), where a tag may go.
    void add_tag(const SeenTag &tag, const std::vector<std::size_t> &starts) {
        auto [line_number, column_number] = pyutil::unpack_pair(tag.position);
        const long long line = pyutil::as_index(line_number), column = pyutil::as_index(column_number);
        if (line < 1 || static_cast<std::size_t>(line) > starts.size() || column < 0) return;
        const std::size_t offset = starts[static_cast<std::size_t>(line - 1)] + static_cast<std::size_t>(column);
        const Text raw = to_text(tag.raw);
        // The raw tag must stand at exactly this offset; otherwise the position does not fit the
        // text and the tag is left alone.
        if (text_.compare(offset, raw.size(), raw) != 0) return;
        std::optional<std::vector<RawAttribute>> attributes = scan_start_tag(raw);
        py::list delivered = py::list(tag.attrs);
        // Scanned and delivered attributes are paired by index, so a differing count means the two
        // readings disagree and no pair can be relied on.
        if (!attributes || attributes->size() != delivered.size()) return;
        for (std::size_t i = 0; i < attributes->size(); ++i) {
            const RawAttribute &a = (*attributes)[i];
            // An unquoted value has no quotes for the span to cover, so the offsets below would
            // take in a neighbouring character.
            if (!a.quoted) continue;
            py::object value = py::sequence(delivered[i])[1];
            Text inner = raw.substr(a.value_begin, a.value_end - a.value_begin);
            // value_begin is just after the opening quote and value_end is on the closing one. For
            // "<img src='/a'>" at offset 10 they are 10 and 12, so the span is [19, 23).
            const std::size_t begin = offset + a.value_begin - 1;
            // The type check comes first because an attribute without a value is delivered as
            // None, on which to_text throws. A value with "&amp;" in it differs from its raw text
            // and is skipped.
            if (!PyUnicode_Check(value.ptr()) || to_text(value) != inner || !layout_.may_rewrite_at(begin)) continue;
            values_.push_back({{begin, offset + a.value_end + 1, std::move(inner)}, std::nullopt});
        }
    }

    // Must stay declared before layout_, whose initialiser reads it; members are initialised in
    // declaration order.
    Text text_;
    TemplateLayout layout_;
    std::vector<Value> values_;  // in document order
};

// --- The mutator ---------------------------------------------------------------

py::object hard_coded_static_url_to_static_tag(py::object html, py::object visitor) {
    py::object parser = self_module.attr("HardCodedStaticUrlToStaticTagHTMLMutator")();
    // Must be in place before feed, which runs the start-tag callbacks that fill the log.
    RecordTags recording(parser);
    parser.attr("feed")(html);

    // Built at the first address that qualifies, so a template without one is never scanned for
    // its layout.
    std::optional<Rewrite> rewrite;
    for (py::handle hit : parser.attr("results")) {
        py::object settings = visitor.attr("settings");
        py::object static_url = settings[py::str("STATIC_URL")];
        // No static address to recognise: an empty or missing (None) setting.
        if (!PyUnicode_Check(static_url.ptr()) || PyUnicode_GET_LENGTH(static_url.ptr()) == 0) continue;
        if (!PyUnicode_Check(hit.ptr())) continue;
        const Text address = to_text(hit);
        // A setting of "static/" becomes "/static/", so "/static/css/a.css" leaves the path
        // "css/a.css".
        const Text prefix = effective_static_url(to_text(static_url));
        if (!starts_with(address, prefix)) continue;
        const Text path = address.substr(prefix.size());
        if (!static_tag_can_hold(path)) continue;
        if (!rewrite) rewrite.emplace(html, recording.tags());
        // An address collected twice does no harm: the second call finds its values already
        // replaced.
        rewrite->replace(address, path);
    }
    // Addresses may qualify while no value could be rewritten, for instance inside a verbatim
    // block; the caller then gets its own object back.
    if (!rewrite || !rewrite->changed()) return html;
    return to_str(rewrite->result());
}

// --- Collecting tokenizers -----------------------------------------------------

void mutator_init(py::handle self, py::args args, py::kwargs kwargs) {
    self.attr("results") = py::list();
    HTMLParser.attr("__init__")(self, *args, **kwargs);
}

void mutator_handle_starttag(py::handle self, py::handle tag, py::handle attrs) {
    // Tokenizers other than the recorded one skip the log and only dispatch.
    if (tag_log && tag_log->parser == self.ptr())
        tag_log->tags.push_back({self.attr("getpos")(), self.attr("get_starttag_text")(),
                                 py::reinterpret_borrow<py::object>(attrs)});
    dispatch_starttag(self, tag, attrs);
}

void collect_src(py::handle self, py::handle attrs) {
    py::object results = self.attr("results");
    // A bare "src" without a value arrives as None and is dropped; an empty text is kept here and
    // fails the prefix test later.
    for_each_value(attrs, "src", [&](py::handle value) {
        if (!value.is_none()) results.attr("append")(value);
    });
}

void collect_link(py::handle self, py::handle attrs) {
    py::object results = self.attr("results");
    for_each_value(attrs, "href", [&](py::handle value) {
        // The truth test guards startswith, which None does not have.
        if (pyutil::truthy(value) && pyutil::truthy(value.attr("startswith")("/"))) results.attr("append")(value);
    });
}

// --- The visitor -----------------------------------------------------------------

void visitor_init(py::handle self, py::object settings) {
    self.attr("mutators") = py::list();
    self.attr("settings") = settings;
}

py::object visitor_visit(py::handle self, py::object html) {
    // Each mutator receives the previous one's output. The call is by keyword, so a mutator's
    // parameters must be named html and visitor.
    for (py::handle mutator : self.attr("mutators")) html = mutator(py::arg("html") = html, py::arg("visitor") = self);
    return html;
}

py::object build_transformer_visitor(py::object message_ids, py::object settings) {
    py::object visitor = self_module.attr("Visitor")(py::arg("settings") = settings);
    py::object mutators = visitor.attr("mutators");
    // Other codes are ignored, and a repeated code adds the mutator again.
    for (py::handle code : message_ids)
        if (pyutil::eq(code, "C7001")) mutators.attr("append")(self_module.attr("hard_coded_static_url_to_static_tag"));
    return visitor;
}

}  // namespace

// The functions above look up Visitor, the mutator class and the mutator function by these names
// on the module, so renaming a binding breaks them at call time.
void bind_fixer(py::module_ &m) {
    pyutil::ClassBuilder(m, "Visitor")
        .doc("Passes a template text through its mutators in order.")
        .method("__init__", &visitor_init, py::arg("settings"))
        .method("visit", &visitor_visit, py::arg("html"))
        .finish();
    m.def("build_transformer_visitor", &build_transformer_visitor, py::arg("message_ids"), py::arg("settings"),
          "A template visitor applying the fixes of the given message codes.");

    pyutil::ClassBuilder base(m, "BaseHTMLMutator", py::make_tuple(*HTMLParser));
    base.doc("An HTML tokenizer that collects attribute values into `results`.");
    pin_raw_text_elements(base);
    py::object base_class = base.method("__init__", &mutator_init)
                                .method("handle_starttag", &mutator_handle_starttag, py::arg("tag"), py::arg("attrs"))
                                .finish();
    py::object collector = pyutil::ClassBuilder(m, "HardCodedStaticUrlToStaticTagHTMLMutator", py::make_tuple(base_class))
                               .doc("Collects the addresses of static assets: link targets and src values.")
                               .method("visit_element_with_src", &collect_src, py::arg("attrs"))
                               .method("visit_link", &collect_link, py::arg("attrs"))
                               .finish();
    // Needs the finished class, because it reads visit_element_with_src from the class's own
    // __dict__; this is how tags such as img and script reach collect_src.
    alias_src_elements(collector);

    m.def("hard_coded_static_url_to_static_tag", &hard_coded_static_url_to_static_tag, py::arg("html"),
          py::arg("visitor"), "Rewrites hard-coded static addresses of a template into static tags.");
}

}  // namespace templates
