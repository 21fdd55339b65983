// LogCaller: who writes a log entry, and its class name as the tag.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace vesk::services {

// The class name of a C++ type as a log tag: the demangled name without its namespaces, so
// vesk::services::VeskDiagnosticsManager gives "VeskDiagnosticsManager". Cached per type.
std::string logTagOf(const std::type_info& type);

// Who writes a log entry. Its tag is the class name of the calling object (its dynamic class when
// the class is polymorphic), or of a class itself for class-level callers. A missing caller (a null
// pointer) carries no tag, and entries from it are dropped.
class LogCaller {
public:
    LogCaller() = default;
    LogCaller(std::nullptr_t) {}  // NOLINT: a null caller, as a plain pointer would be

    template <class T>
    LogCaller(const T* object) {  // NOLINT: every object pointer converts
        if (object != nullptr) tag_ = logTagOf(typeid(*object));
    }
    template <class T>
    LogCaller(const std::shared_ptr<T>& object) : LogCaller(object.get()) {}  // NOLINT

    // A class-level caller: the class passes itself.
    template <class T>
    static LogCaller ofClass() {
        return LogCaller(logTagOf(typeid(T)));
    }
    // A caller known only by its class name.
    static LogCaller named(std::string className) { return LogCaller(std::move(className)); }

    bool isNil() const { return !tag_.has_value(); }
    const std::string& tag() const;

private:
    explicit LogCaller(std::string tag) : tag_(std::move(tag)) {}

    std::optional<std::string> tag_;
};

}  // namespace vesk::services
