// The source fix driver: one module's text is parsed with placeholders for
// its blank and comment lines, fixed by every registered fix, printed back,
// linted unchanged for the codes it holds, and reformatted.
#include "transformer.hpp"

#include <memory>
#include <optional>
#include <string>

namespace transformer {

namespace {

// How a row's predicate sees the matched node: the node itself, or the
// child the checker module's question is about.
enum class Subject { Node, Operand, Test };

struct FixRow {
    const char *node_class;  // astroid node class
    const char *module;      // checker module holding fix and predicate
    const char *fix;
    const char *predicate;
    Subject subject;
};

// Rows 1 to 14, registered on every call in this order: each bare
// query-set fix ahead of the count() fix of the same node class.
constexpr FixRow kFixRows[] = {
    {"Call", "migrations", "add_reverse_code", "is_missing_reverse", Subject::Node},
    {"Call", "larkspur", "transform_null_to_default_str", "is_null_stringfield", Subject::Node},
    {"Call", "larkspur", "transform_redundant_kwargs", "has_redundant_kwargs", Subject::Node},
    {"Call", "larkspur", "transform_add_blank_true", "is_missing_blank_true", Subject::Node},
    {"Call", "larkspur", "transform_huge_char_field", "is_huge_char_field", Subject::Node},
    {"Call", "larkspur", "transform_nullboolean", "is_nullboolean", Subject::Node},
    {"Call", "sorrel", "transform_queryset_length", "is_queryset_length", Subject::Node},
    {"Compare", "sorrel", "transform_queryset_exists_compare", "is_inefficient_queryset_exists", Subject::Node},
    {"UnaryOp", "sorrel", "transform_queryset_exists_naked_unaryop", "is_queryset", Subject::Operand},
    {"UnaryOp", "sorrel", "transform_queryset_exists_count_unaryop", "is_queryset_count", Subject::Operand},
    {"If", "sorrel", "transform_queryset_exists_naked_if", "is_queryset", Subject::Test},
    {"If", "sorrel", "transform_queryset_exists_count_if", "is_queryset_count", Subject::Test},
    {"Attribute", "sorrel", "transform_indirect_fk_lookup", "is_indirect_fk_lookup", Subject::Node},
    {"Call", "urls", "transform_reverse_lazy_to_reverse", "is_misusing_reverse_lazy", Subject::Node},
};

// Rows 15 to 25: the outside settings checker's fixes on the module, each
// registered unless its code is in `noise`.  The fixes' names spell
// "middlware".
struct SettingsRow {
    const char *code;
    const char *fix;
    const char *predicate;
};

constexpr SettingsRow kSettingsRows[] = {
    {"C4007", "add_security_middlware", "is_missing_security_middleware"},
    {"C4008", "add_xframe_middlware", "is_missing_xframe_middleware"},
    {"C4009", "add_csrf_middlware", "is_missing_csrf_middleware"},
    {"C4010", "add_hsts_seconds", "is_missing_secure_hsts_seconds"},
    {"C4011", "add_hsts_subdomains", "is_missing_secure_hsts_subdomains"},
    {"C4012", "add_secure_content_type_nosniff", "is_missing_secure_content_type_nosniff"},
    {"C4013", "add_secure_ssl_redirect", "is_missing_secure_ssl_redirect"},
    {"C4014", "add_session_cookie_secure", "is_missing_session_cookie_secure"},
    {"C4015", "remove_session_cookie_http_only", "is_session_cookie_http_only_insecure"},
    {"C4016", "add_csrf_cookie_secure", "is_missing_csrf_cookie_secure"},
    {"C4017", "add_hsts_preload", "is_missing_secure_hsts_preload"},
};

// Whether the module being fixed is a migration, asked once, at the first
// model-field question.
class MigrationTest {
public:
    explicit MigrationTest(py::handle tree) : tree_(py::reinterpret_borrow<py::object>(tree)) {}
    bool operator()() {
        if (!answer_) answer_ = pyutil::truthy(global("helpers").attr("is_migration_file")(tree_));
        return *answer_;
    }

private:
    py::object tree_;
    std::optional<bool> answer_;
};

py::object row_predicate(const FixRow &row, const std::shared_ptr<MigrationTest> &in_migration) {
    py::object predicate = global(row.module).attr(row.predicate);
    if (std::string(row.module) == "larkspur") {
        // The model-field checker judges no field of a migration module: the
        // fields there record the schema's history, and rewriting them would
        // change what the migration does.
        return py::cpp_function(
            [predicate, in_migration](py::handle node) -> py::object {
                if ((*in_migration)()) return py::bool_(false);
                return predicate(node);
            },
            py::arg("node"));
    }
    if (row.subject == Subject::Node) return predicate;
    const char *child = row.subject == Subject::Operand ? "operand" : "test";
    return py::cpp_function([predicate, child](py::handle node) { return predicate(node.attr(child)); },
                            py::arg("node"));
}

void register_fixes(py::handle visitor, py::handle tree, py::handle noise, py::handle settings_modpath) {
    py::object astroid = global("astroid");
    py::object register_transform = visitor.attr("register_transform");
    auto in_migration = std::make_shared<MigrationTest>(tree);
    for (const FixRow &row : kFixRows)
        register_transform(astroid.attr(row.node_class), global(row.module).attr(row.fix),
                           row_predicate(row, in_migration));

    py::object settings = global("settings");
    py::object codes = settings.attr("Codes");
    py::object module_class = astroid.attr("Module");
    for (const SettingsRow &row : kSettingsRows) {
        if (pyutil::contains(noise, codes.attr(row.code))) continue;
        py::object predicate = settings.attr(row.predicate);
        py::object modpath = py::reinterpret_borrow<py::object>(settings_modpath);
        register_transform(module_class, settings.attr(row.fix),
                           py::cpp_function(
                               [predicate, modpath](py::handle module_node) {
                                   return predicate(py::arg("module_node") = module_node,
                                                    py::arg("settings_modpath") = modpath);
                               },
                               py::arg("module_node")));
    }
}

// The codes a lint of the unchanged text finds, less those in `noise`.
py::set lint_reasons(py::handle code, py::handle filepath, py::handle settings_modpath, py::handle noise) {
    py::object checker = global("checker");
    py::object linter = checker.attr("create_linter")(py::arg("linter_class") = checker.attr("CodeLinter"));
    py::list settings_files;
    settings_files.append(settings_modpath);
    linter.attr("set_option")("settings-files", settings_files);
    py::list paths;
    paths.append(filepath);
    linter.attr("check")(code, py::arg("files_or_modules") = paths);
    py::set reasons;
    py::str message_id("message-id");
    for (py::handle message : linter.attr("reporter").attr("messages")) {
        py::object code_found = message[message_id];
        if (!pyutil::contains(noise, code_found)) reasons.add(code_found);
    }
    return reasons;
}

// A text that starts with a byte-order mark (as a file saved with one reads
// in UTF-8): the mark, and the text after it.  The mark is no code: neither
// the parser nor the in-memory lint accepts it.
std::pair<py::str, py::object> split_byte_order_mark(py::object code) {
    py::str mark("\xef\xbb\xbf");  // U+FEFF
    if (py::isinstance<py::str>(code) && pyutil::truthy(code.attr("startswith")(mark)))
        return {mark, code.attr("removeprefix")(mark)};
    return {py::str(""), code};
}

py::tuple transform_code(py::object text, py::object filepath, py::object settings_modpath, py::object noise) {
    // A call builds three trees of the text (the fixed one, the lint's, the
    // printer's) and drops them all when it returns.  Collections during the
    // call would pass them on to the old generation, whose collections walk
    // every module the process holds: a fifth of the time of a project's
    // transform_files.
    pyutil::CollectionPause pause;
    // The text is fixed without a byte-order mark; the result keeps it.
    auto [mark, code] = split_byte_order_mark(text);
    // The module name drops ".py" wherever it occurs, as the in-memory linter does.
    py::object modname = filepath.attr("replace")(".py", "").attr("replace")("/", ".");
    py::object atok = global("helpers").attr("build_atok")(code, py::arg("modname") = modname,
                                                           py::arg("absolute_path") = filepath,
                                                           py::arg("parse_non_code") = true);
    py::object tree = atok.attr("tree");

    py::object visitor = global("TransformVisitor")();
    register_fixes(visitor, tree, noise, settings_modpath);
    visitor.attr("visit")(tree);  // the fixes edit `tree`; the visit's own result is not used

    py::object suggest = global("suggest");
    py::object transformed = suggest.attr("node_as_string")(py::arg("atok") = atok, py::arg("node") = tree);
    py::set reasons = lint_reasons(code, filepath, settings_modpath, noise);

    py::object target = suggest.attr("get_comma_character_target")(atok.attr("text"));
    py::dict code_style;
    code_style["line_length"] = 79;
    py::object formatted = suggest.attr("format_code")(transformed, py::arg("indentation") = "",
                                                        py::arg("code_style") = code_style,
                                                        py::arg("comma_character_target") = target);
    return py::make_tuple(mark + formatted, reasons);
}

}  // namespace

void bind_source(py::module_ &m) {
    // One default `noise`, shared by every call that omits it and never changed.
    m.def("transform_code", &transform_code, py::arg("code"), py::arg("filepath"), py::arg("settings_modpath"),
          py::arg("noise") = py::list(),
          "Fixes, prints and reformats one module's text; returns it with the codes a lint\n"
          "of the unchanged text finds, less those in `noise`.");
}

}  // namespace transformer
