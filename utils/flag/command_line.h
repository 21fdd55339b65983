// CommandLine: the process-wide flag set and its shortcuts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/flag/flag_set.h"

namespace vesk::utils::flag {

// The process-wide flag set, shared by every package of the library. Created on first use,
// named after the program path and ending the process on a parse error; the library's load
// parses it without ending the host process (see utils/load_order.h).
FlagSet& CommandLine();

// The process's argument list, program path first. Empty until set by the library's load.
const std::vector<std::string>& processArguments();
void setProcessArguments(std::vector<std::string> arguments);

// The usage that CommandLine runs when its own Usage is empty. The default writes
// "Usage of <program path>:" to the standard error stream and lists CommandLine's flags.
std::function<void()>& Usage();

// CommandLine's PartialParse over the process's arguments after the first.
Error PartialParse();
void PrintDefaults();
Error BoolVar(bool* p, const std::string& name, bool value, const std::string& usage);
Error IntVar(int64_t* p, const std::string& name, int64_t value, const std::string& usage);
Error StringVar(std::string* p, const std::string& name, const std::string& value,
                const std::string& usage);
Error StringsVar(std::vector<std::string>* p, const std::string& name,
                 const std::vector<std::string>& value, const std::string& usage);
Error Var(std::shared_ptr<Value> value, const std::string& name, const std::string& usage);

}  // namespace vesk::utils::flag
