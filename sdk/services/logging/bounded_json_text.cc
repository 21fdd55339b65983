#include "sdk/services/logging/bounded_json_text.h"

#include <algorithm>
#include <memory>

#include "platform/text/utf8.h"

namespace vesk::services {
namespace {

// Thrown by the output below once it holds more than its budget: it unwinds the library's
// serialiser, which would otherwise write the whole document.
struct BudgetSpent {};

// The library serialiser's output: a string that takes at most one byte beyond its budget.
class BudgetOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    BudgetOutput(std::string& out, std::size_t budget) : out_(out), budget_(budget) {}

    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* text, std::size_t length) override {
        const std::size_t room = budget_ + 1 - out_.size();
        out_.append(text, std::min(length, room));
        if (out_.size() > budget_) throw BudgetSpent{};
    }

private:
    std::string& out_;
    const std::size_t budget_;
};

}  // namespace

std::string boundedJsonText(const nlohmann::json& value, std::size_t limit) {
    std::string out;
    try {
        nlohmann::detail::serializer<nlohmann::json> serializer(
            std::make_shared<BudgetOutput>(out, limit), ' ',
            nlohmann::json::error_handler_t::replace);
        serializer.dump(value, false, false, 0);
        return out;
    } catch (const BudgetSpent&) {
    }
    markCutAfter(out, limit);
    return out;
}

void markCutAfter(std::string& text, std::size_t limit) {
    text.resize(platform::cutUtf8(text, limit).size());
    text += "...[cut: more than ";
    text += std::to_string(limit);
    text += " bytes]";
}

}  // namespace vesk::services
