// The checker toolkit: what every pylint checker module of the package is
// made of, written once.
//
// A checker module declares each of its message codes once, as one row of a
// `MessageTable`: code, symbol, description and, where the code has them,
// its fixes with their predicates.  From that table come the module's
// `Codes` class, the checker's `msgs` and the fix registry
// `build_transformer_visitor`.  The checker class itself is a
// `CheckerClass`: a pylint `BaseChecker` subclass with `__implements__`,
// `name` and `msgs` already set, to which the module adds its options and
// one C++ function per visit method.
//
// Visit methods ask `enabled(self, code)` before they run a code's
// predicates, so a disabled message costs nothing, and report through
// `report(self, code, node, args)`.  The fix editors at the bottom are the
// in-place keyword and callee edits that several fixes share.
#pragma once

#include "pyutil/pyutil.hpp"

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace checkers {

namespace py = pybind11;

// What every checker module reaches: the toolbox, astroid and pylint's
// single-value inference.  Attributes are looked up at each use.
inline const pyutil::Import helpers{"quillon.staticanalysis.helpers"};
inline const pyutil::Import astroid{"astroid"};
inline const pyutil::Import safe_infer{"pylint.checkers.utils", "safe_infer"};

// One fix of a code: on nodes of the astroid class `node_class`, the module
// function `transform` runs where the module function `predicate` holds.
// With `field` set, the predicate is asked about that child of the node
// (`predicate(node.<field>)`) instead of the node itself.
struct Fix {
    const char *node_class;
    const char *transform;
    const char *predicate;
    const char *field = nullptr;
};

// One message code of a checker module.
struct Message {
    const char *code;
    const char *symbol;
    const char *description;
    std::vector<Fix> fixes = {};
};

using MessageTable = std::vector<Message>;

// The class `Codes`: one attribute per code, holding its own name.
void bind_codes(py::module_ &m, const MessageTable &table);

// The checker's `msgs`: code -> (context_string(), symbol, description), so
// that the message pylint forms from a finding is its argument mapping.
py::dict message_entries(const MessageTable &table);

// How `build_transformer_visitor` walks the codes it is given.
enum class CodeOrder { Given, Sorted };

// Binds `build_transformer_visitor(message_ids)` on the module: a new
// `helpers.NodeTransformVisitor` on which, for each given code (in the given
// order, or a sorted copy), every fix of that code's row is registered in
// table order.  Codes are compared with the module's `Codes` attributes, and
// fixes, predicates and node classes are read from the module and from
// astroid when the visitor is built.  Codes without a row register nothing.
void bind_fix_registry(py::module_ &m, const pyutil::Import &self_module, const MessageTable &table,
                       CodeOrder order);

// The checker class of a module, ready for its options and methods.
class CheckerClass : public pyutil::ClassBuilder {
public:
    CheckerClass(py::module_ m, const char *name, const MessageTable &table, const char *doc);
};

// One pylint option declaration: (name, {default, type, metavar, help}).
py::tuple option(const char *name, py::object fallback, const char *type, const char *metavar,
                 const char *help);

// Whether the linter reports `code` in this run; a visit method asks before
// it runs that code's predicates.
bool enabled(py::handle self, const char *code);

// Which codes of a table the linter reports, read once when a module's walk
// starts.  pylint settles its switches before the walk (a module's own
// pragmas switch messages per line, which is not what a visit asks), so a
// checker that keeps state for the walk can read them there instead of at
// every visit.  Empty (every code off) until read.
class EnabledCodes {
public:
    EnabledCodes() = default;
    EnabledCodes(py::handle self, const MessageTable &table);
    bool operator()(const char *code) const;

private:
    std::vector<std::pair<const char *, bool>> codes_;
};

// `self.add_message(code, node=node, args=args)`.
void report(py::handle self, const char *code, py::handle node, py::handle args);

// A finding's argument mapping, keys in the order given.
py::dict args(std::initializer_list<std::pair<const char *, py::object>> items);

// --- fix editors ---------------------------------------------------------------
// Every node an editor makes is linked to its parent, because later
// predicates infer through the edited tree.

// A new constant node holding `value`, child of `parent`.
py::object new_const(py::handle value, py::handle parent);

// The call's keyword list, made an empty list when the call has none.
py::object ensure_keywords(py::handle call);

// The first keyword of the call named `arg`, or an empty object.
py::object find_keyword(py::handle call, const char *arg);

// Every value `expression` infers to (astroid's `infer`); empty where
// inference fails, yields nothing or yields the uninferable marker.
std::optional<std::vector<py::object>> all_inferred(py::handle expression);

// What a call passes, as far as it can be read without running it: the
// keywords written in it, those that its `**` mappings pass and how many
// positional arguments it gives (passed_arguments.cpp).  A fix that gives a
// call an argument asks it first: an argument given twice (written and in
// `**OPTIONS`, say) makes the fixed module raise TypeError when it runs.
// The mappings are read on first use, the sequences on the first count.
//
// A mapping is known where every value its expression infers to is a dict
// whose keys all infer to texts, and inference's view of it holds: it is
// no parameter of a function (inference answers `**kwargs` with an empty
// dict, the function passes whatever its callers give), nor built from one,
// and no statement of the module of the call or of the dict changes it in
// place (an item assignment or deletion, an augmented assignment, a call
// of a changing method such as `update`) under one of the names it is read
// or built through or bound to, or hands it on out of sight (as an
// argument of any call, an element of another container, a return value).
// A `*` sequence is known where every value it infers to is a list or tuple
// of one and the same length, under the same conditions.
class PassedArguments {
public:
    explicit PassedArguments(py::handle call);

    // Whether every `**` mapping of the call is known (true for a call
    // without one).
    bool keywords_known();
    // The keyword `arg` written in the call, or an empty object.
    py::object written(const char *arg) const;
    // Whether a known mapping passes `arg`.
    bool unpacks(const char *arg);
    // The value nodes passed as `arg`: the written keyword's value, else
    // those that the known mappings pass under that name (one for each dict
    // a mapping may be); none when neither passes it.
    std::vector<py::object> values(const char *arg);
    // Whether a fix may give the call the keyword `arg` without passing it
    // twice: the call writes it (its value can be set in place), or every
    // mapping is known and none passes it.
    bool may_set(const char *arg);
    // The number of positional arguments, a `*` sequence counted by its
    // elements; empty where a sequence is not known.
    std::optional<Py_ssize_t> positional_count();

private:
    void read_mappings();

    py::object call_;
    bool mappings_read_ = false;
    bool keywords_known_ = true;
    py::dict unpacked_;  // name -> list of value nodes
    bool positional_read_ = false;
    std::optional<Py_ssize_t> positional_;
};

// Sets the value of the call's keyword `arg` to a constant, or adds the
// keyword (on the call's line, ahead of a trailing `**` entry) when the call
// has none.  Returns the keyword; an empty object, with nothing changed,
// where `passed.may_set(arg)` does not hold.  `passed` is the fix's reading
// of the call.
py::object set_keyword(py::handle call, const char *arg, py::handle value, PassedArguments &passed);

// Adds a new keyword `arg=value` (a constant) to the call, ahead of a
// trailing `**` entry.  Returns the keyword; an empty object, with nothing
// changed, where the call writes `arg` already or a `**` mapping may pass
// it.
py::object add_keyword(py::handle call, const char *arg, py::handle value, PassedArguments &passed);

// Removes the call's first keyword named `arg`; false when there is none.
bool remove_keyword(py::handle call, const char *arg);

// Renames the callee to `new_name`, the class that module `home` offers
// under that name, where the new callee will resolve to that class: an
// attribute callee whose receiver offers it, or a bare name that the call's
// scope chain binds to it.  A bare name that nothing binds is bound first,
// by adding it to the module's top-level `from <home> import` statement (the
// one that imports the callee's current name, else the first).  Where the
// new name means something else at the call (a bare name bound to another
// class, a receiver without it), the callee becomes `<m>.<new_name>` through
// a name `m` that binds `home` at module level.  False, with nothing
// changed, where none of these gives the class, or for a callee that is
// neither a name nor an attribute.
bool rename_callee(py::handle call, const char *new_name, const char *home);

// --- import repair -------------------------------------------------------------
// The edits keep the module's locals in step, so that later inference sees
// the names the statements bind.

// The `from <modname> import` statements that bind at module level (also
// inside module-level if/try/with blocks), in source order.
std::vector<py::object> module_level_imports(py::handle module_node, const char *modname);

// The name under which those statements bind `name` (`name` itself for a
// star import), or None.
py::object imported_as(const std::vector<py::object> &statements, const char *name);

// Adds `name`, without an alias, to a `from ... import` statement, whose
// names are then sorted by imported name and alias (no alias first), and
// binds it in the module.
void add_imported_name(py::handle module_node, py::handle statement, const char *name);

}  // namespace checkers
