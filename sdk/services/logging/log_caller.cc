/*
 * Turns a std::type_info into a short log tag by demangling its name and dropping the qualifiers,
 * caching each result per type. LogCaller::tag returns that text, or an empty string for a nil
 * caller.
 */
#include "sdk/services/logging/log_caller.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vesk::services {
namespace {

std::string demangle(const char* mangled) {
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    // When demangling fails, the raw mangled name becomes the tag.
    std::string name = (status == 0 && plain != nullptr) ? plain : mangled;
    // __cxa_demangle allocates its result with malloc, so free releases it; a null result needs no
    // check.
    std::free(plain);
    return name;
}

// Drops the namespaces (and enclosing classes) of a qualified name, leaving template arguments
// whole.
std::string unqualified(const std::string& name) {
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(') ++depth;
        if ((c == '>' || c == ')') && depth > 0) --depth;
        // Only a '::' at nesting depth zero moves the start. For "ns::Box<ns::T>" the tag is
        // "Box<ns::T>", because the inner '::' sits at depth 1.
        if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            start = i + 2;
            ++i;
        }
    }
    return name.substr(start);
}

}  // namespace

std::string logTagOf(const std::type_info& type) {
    static std::mutex mutex;
    static std::unordered_map<std::type_index, std::string> cache;
    std::lock_guard lock(mutex);
    // try_emplace inserts an empty string only the first time a type is seen; the name is computed
    // then, under the lock.
    auto [it, inserted] = cache.try_emplace(std::type_index(type));
    if (inserted) it->second = unqualified(demangle(type.name()));
    return it->second;
}

const std::string& LogCaller::tag() const {
    // A static empty string gives nil callers a reference that outlives the call.
    static const std::string none;
    return tag_ ? *tag_ : none;
}

}  // namespace vesk::services
