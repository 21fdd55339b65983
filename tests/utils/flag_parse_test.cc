/*
 * Tests the flag package: how FlagSet::Parse and PartialParse split an argument list into flag
 * values and leftover arguments, the error text and usage listing written on failure, and how the
 * value types read and print text. Most tests build a fresh Fixture. Its set continues on error
 * and writes into a string stream, so each failure comes back as a returned Error whose output can
 * be compared. A full parse rejects undefined flags, while a partial parse passes them into the
 * leftovers. A failing value Set still writes into its variable: zero after "parse error", and the
 * bound for an integer out of range.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "utils/flag/flag_set.h"
#include "utils/flag/values.h"

namespace vesk::utils::flag {
namespace {

using Args = std::vector<std::string>;

// A set with one flag of each common kind, writing into plain fields.
struct Fixture {
    // ContinueOnError keeps failures as returned errors, so cases can run one after another
    // without any exit handler.
    FlagSet set{"prog", ErrorHandling::ContinueOnError};
    std::ostringstream out;
    int64_t x = 0;
    bool v = false;
    std::string s = "dflt";
    std::vector<std::string> list;
    Fixture() {
        // Output is redirected before any flag is defined, so any message lands in out.
        set.SetOutput(&out);
        set.IntVar(&x, "x", 0, "an integer");
        set.BoolVar(&v, "v", false, "a switch");
        set.StringVar(&s, "s", "dflt", "a text");
        // The two-entry default shows the replace-then-append rule tested below.
        set.StringsVar(&list, "l", {"d1", "d2"}, "a list");
    }
};

struct ParseCase {
    const char* label;
    Args args;
    bool partial;
    // The expected message, or std::nullopt when the parse should succeed.
    Error error;
    // x and v are checked on failure too, to show what a failed parse leaves behind.
    int64_t x;
    bool v;
    Args leftovers;
};

// Parsing goes on past plain arguments, and only "--" ends the flags. "-" and "" count as plain
// arguments. A bool flag never takes the next argument, so "-v false" leaves "false" over. On
// overflow, x ends at INT64_MAX: the value is written at its bound before the error returns.
TEST(FlagParse, ArgumentListsGiveValuesLeftoversAndMessages) {
    // In partial mode an undefined flag stays among the leftovers with its attached value. A
    // separate value after it stays as a plain argument, and -h is not treated as help. Bad syntax
    // is still an error.
    const std::vector<ParseCase> cases = {
        {"flags between plain arguments",
         {"a", "-x", "1", "b"},
         false,
         std::nullopt,
         1,
         false,
         {"a", "b"}},
        {"lone dash is an argument", {"-", "-x=2"}, false, std::nullopt, 2, false, {"-"}},
        {"empty text is an argument", {"", "-x=2"}, false, std::nullopt, 2, false, {""}},
        {"double dash ends flags",
         {"-x=1", "--", "-x=5", "c"},
         false,
         std::nullopt,
         1,
         false,
         {"-x=5", "c"}},
        {"two leading dashes", {"--x=7"}, false, std::nullopt, 7, false, {}},
        {"hexadecimal", {"-x", "0x10"}, false, std::nullopt, 16, false, {}},
        {"octal", {"-x=010"}, false, std::nullopt, 8, false, {}},
        {"negative value as next argument", {"-x", "-3"}, false, std::nullopt, -3, false, {}},
        {"empty value after =", {"-s="}, false, std::nullopt, 0, false, {}},
        {"bool with =false", {"-v=false"}, false, std::nullopt, 0, false, {}},
        {"bool never takes the next argument",
         {"-v", "false"},
         false,
         std::nullopt,
         0,
         true,
         {"false"}},
        {"three dashes", {"---x"}, false, std::string("bad flag syntax: ---x"), 0, false, {}},
        {"dash then equals", {"-=x"}, false, std::string("bad flag syntax: -=x"), 0, false, {}},
        {"undefined in full mode",
         {"-nope"},
         false,
         std::string("flag provided but not defined: -nope"),
         0,
         false,
         {}},
        {"missing argument",
         {"-x"},
         false,
         std::string("flag needs an argument: -x"),
         0,
         false,
         {}},
        {"bad integer",
         {"-x", "zz"},
         false,
         std::string("invalid value \"zz\" for flag -x: parse error"),
         0,
         false,
         {}},
        {"integer overflow",
         {"-x=9223372036854775808"},
         false,
         std::string("invalid value \"9223372036854775808\" for flag -x: value out of range"),
         INT64_MAX,
         false,
         {}},
        {"bad boolean",
         {"-v=maybe"},
         false,
         std::string("invalid boolean value \"maybe\" for -v: parse error"),
         0,
         false,
         {}},
        {"partial keeps undefined with its value",
         {"-undefined=3", "-x=1"},
         true,
         std::nullopt,
         1,
         false,
         {"-undefined=3"}},
        {"partial leaves a separate value",
         {"-undefined", "3", "-x", "4"},
         true,
         std::nullopt,
         4,
         false,
         {"-undefined", "3"}},
        {"partial passes over -h", {"-h"}, true, std::nullopt, 0, false, {"-h"}},
        {"partial still rejects bad syntax",
         {"---x"},
         true,
         std::string("bad flag syntax: ---x"),
         0,
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh Fixture for each case keeps one case's values and output out of the next.
        Fixture f;
        const auto error = c.partial ? f.set.PartialParse(c.args) : f.set.Parse(c.args);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(f.x, c.x);
        EXPECT_EQ(f.v, c.v);
        if (c.error) {
            // The message, then the usage listing.
            EXPECT_EQ(f.out.str().rfind(*c.error + "\nUsage of prog:\n", 0), 0u) << f.out.str();
        } else {
            // Leftovers are compared only on success.
            EXPECT_EQ(f.set.Args(), c.leftovers);
            EXPECT_EQ(f.out.str(), "");
        }
    }
}

TEST(FlagParse, HelpRunsUsageOnceAndReturnsErrHelp) {
    Fixture f;
    int custom = 0;
    // -help and -h both return ErrHelp even though the set defines neither, and the default usage
    // is printed.
    EXPECT_EQ(f.set.Parse({"-help"}), ErrHelp);
    EXPECT_EQ(f.out.str().rfind("Usage of prog:\n", 0), 0u);
    // An assigned Usage replaces the default listing and runs once for each help request.
    f.set.Usage = [&] { ++custom; };
    EXPECT_EQ(f.set.Parse({"-h"}), ErrHelp);
    EXPECT_EQ(custom, 1);
    // A help request is not a successful parse, so Parsed stays false.
    EXPECT_FALSE(f.set.Parsed());
}

TEST(FlagParse, ListFlagReplacesDefaultThenAppendsAndRepeatsIdentically) {
    Fixture f;
    EXPECT_EQ(f.list, (Args{"d1", "d2"}));
    const Args args = {"-l", "a,b", "-l=c"};
    ASSERT_FALSE(f.set.PartialParse(args));
    // The first -l in a parse replaces the default and each later one appends. Commas do not split
    // "a,b".
    EXPECT_EQ(f.list, (Args{"a,b", "c"}));
    ASSERT_FALSE(f.set.PartialParse(args));
    // The same arguments give the same list again, not four entries, because the list starts over
    // in each parse.
    EXPECT_EQ(f.list, (Args{"a,b", "c"}));
    ASSERT_FALSE(f.set.PartialParse({"-x=1"}));
    // A parse that never names -l brings the default back.
    EXPECT_EQ(f.list, (Args{"d1", "d2"}));
    EXPECT_EQ(f.set.Lookup("l")->DefValue, "[\"d1\" \"d2\"]");
}

TEST(FlagParse, FailedParseKeepsTheListsItDidNotReach) {
    // As while the library loads: the list is given after a flag that is defined only later and
    // then fails. The parse that fails keeps the list it never reached, as it keeps every scalar.
    FlagSet set{"prog", ErrorHandling::ContinueOnError};
    std::ostringstream out;
    set.SetOutput(&out);
    std::vector<std::string> before, after;
    set.StringsVar(&before, "before", {"d"}, "");
    set.StringsVar(&after, "after", {"d"}, "");
    const Args args = {"-before=b", "-late=bad", "-after=a1", "-after=a2"};
    // Succeeds because -late is not yet defined and passes as a leftover, so after gets a1 and a2.
    ASSERT_FALSE(set.PartialParse(args));
    int64_t late = 0;
    set.IntVar(&late, "late", 0, "");
    // Now -late is defined and "bad" fails. The parse stops before -after, which keeps a1 and a2
    // from the earlier parse.
    ASSERT_TRUE(set.PartialParse(args));
    EXPECT_EQ(before, (Args{"b"}));
    EXPECT_EQ(after, (Args{"a1", "a2"}));
    // A list that no parse reached keeps its default.
    std::vector<std::string> never;
    set.StringsVar(&never, "never", {"d"}, "");
    // The parse fails at -late before reaching -never.
    ASSERT_TRUE(set.PartialParse({"-late=bad", "-never=n"}));
    EXPECT_EQ(never, (Args{"d"}));
}

TEST(FlagParse, ParsedOnlyAfterSuccessfulFullParse) {
    Fixture f;
    // PartialParse never marks the set parsed, and neither does a failed Parse. Only a successful
    // full Parse does.
    ASSERT_FALSE(f.set.PartialParse({"-x=1"}));
    ASSERT_FALSE(f.set.PartialParse({"-x=1"}));
    EXPECT_FALSE(f.set.Parsed());
    ASSERT_TRUE(f.set.Parse({"-x=q"}));
    EXPECT_FALSE(f.set.Parsed());
    ASSERT_FALSE(f.set.Parse({"-x=1"}));
    EXPECT_TRUE(f.set.Parsed());
}

TEST(FlagParse, LeftoverAccessAndRecordedFlags) {
    Fixture f;
    EXPECT_EQ(f.set.NFlag(), 0);
    // Plain arguments both before and after the flags become leftovers.
    ASSERT_FALSE(f.set.Parse({"one", "-x=3", "-v", "two"}));
    EXPECT_EQ(f.set.NArg(), 2);
    EXPECT_EQ(f.set.Arg(0), "one");
    // An index that is negative or equal to NArg gives an empty string.
    EXPECT_EQ(f.set.Arg(-1), "");
    EXPECT_EQ(f.set.Arg(f.set.NArg()), "");
    std::vector<std::string> visited;
    f.set.Visit([&](const Flag& flag) { visited.push_back(flag.Name); });
    // Visit goes over only the flags set in the parse. VisitAll goes over every defined flag. Both
    // go in name order, not in the order of definition.
    EXPECT_EQ(visited, (Args{"v", "x"}));
    visited.clear();
    f.set.VisitAll([&](const Flag& flag) { visited.push_back(flag.Name); });
    EXPECT_EQ(visited, (Args{"l", "s", "v", "x"}));
    // A new parse starts a fresh leftover list.
    ASSERT_FALSE(f.set.Parse({}));
    EXPECT_EQ(f.set.NArg(), 0);
}

TEST(FlagParse, SetOutsideParsing) {
    Fixture f;
    // An unknown name and a bad value each return an error, and the flag is not counted as set.
    EXPECT_EQ(f.set.Set("nope", "1"), std::string("no such flag -nope"));
    EXPECT_EQ(f.set.Set("x", "q"), std::string("parse error"));
    EXPECT_EQ(f.set.NFlag(), 0);
    EXPECT_FALSE(f.set.Set("x", "42"));
    EXPECT_EQ(f.x, 42);
    // A successful Set counts the flag as set, as a parse would.
    EXPECT_EQ(f.set.NFlag(), 1);
}

TEST(FlagParse, RedefinitionIsReportedAndTheFirstDefinitionStays) {
    Fixture f;
    int64_t other = 9;
    // The redefinition is both returned and written as a line prefixed with the set's name. The
    // first definition keeps its usage and its variable.
    EXPECT_EQ(f.set.IntVar(&other, "x", 1, "again"), std::string("prog flag redefined: x"));
    EXPECT_EQ(f.out.str(), "prog flag redefined: x\n");
    EXPECT_EQ(f.set.Lookup("x")->Usage, "an integer");
    ASSERT_FALSE(f.set.Parse({"-x=5"}));
    EXPECT_EQ(f.x, 5);
    // The second variable still receives its default of 1, but the parse writes only through the
    // first definition.
    EXPECT_EQ(other, 1);

    FlagSet unnamed("", ErrorHandling::ContinueOnError);
    std::ostringstream out;
    unnamed.SetOutput(&out);
    bool* first = unnamed.Bool("b", false, "");
    bool* second = unnamed.Bool("b", true, "");
    // A set with an empty name gives the message without a prefix.
    EXPECT_EQ(out.str(), "flag redefined: b\n");
    EXPECT_NE(first, second);
    // The second Bool still returns new storage holding its own default.
    EXPECT_TRUE(*second);
    ASSERT_FALSE(unnamed.Parse({"-b"}));
    EXPECT_TRUE(*first);
}

TEST(FlagParse, ErrorHandlingModes) {
    FlagSet exiting("e", ErrorHandling::ExitOnError);
    std::ostringstream out;
    exiting.SetOutput(&out);
    std::vector<int> statuses;
    // The exit handler is replaced, so ExitOnError can be observed without ending the test.
    exiting.setExitHandler([&](int status) { statuses.push_back(status); });
    exiting.Int("n", 0, "");
    exiting.PartialParse({"-n=bad"});
    exiting.Parse({"-help"});
    // A bad value in a partial parse and a -help request both lead to status 2.
    EXPECT_EQ(statuses, (std::vector<int>{2, 2}));

    // A programming fault is still only a returned error: nothing is thrown at the caller.
    FlagSet panicking("p", ErrorHandling::PanicOnError);
    std::ostringstream panicOut;
    panicking.SetOutput(&panicOut);
    panicking.setExitHandler([&](int status) { statuses.push_back(status); });
    panicking.Int("n", 0, "");
    // PanicOnError returns the error and prints the message and usage here, as ContinueOnError
    // does.
    EXPECT_EQ(panicking.Parse({"-n"}), std::string("flag needs an argument: -n"));
    EXPECT_EQ(panicOut.str().rfind("flag needs an argument: -n\nUsage of p:\n", 0), 0u);
    // The handler was not called, so the count stays at the 2 from the exiting set.
    EXPECT_EQ(statuses.size(), 2u);
}

TEST(FlagParse, ExitOnErrorEndsTheProcessWithStatus2) {
    // Without an exit handler, ExitOnError really ends the process with status 2. The message
    // reaches standard error, which EXPECT_EXIT matches.
    EXPECT_EXIT(
        {
            FlagSet set("e", ErrorHandling::ExitOnError);
            set.Int("n", 0, "");
            set.PartialParse({"-n=bad"});
        },
        ::testing::ExitedWithCode(2), "invalid value \"bad\" for flag -n");
}

TEST(FlagUsage, ListingInNameOrderWithQuotedTextDefaults) {
    // An empty set name gives the bare "Usage:" header.
    FlagSet set("", ErrorHandling::ContinueOnError);
    std::ostringstream out;
    set.SetOutput(&out);
    set.String("name", "a \"b\"", "the name");
    set.Duration("wait", std::chrono::seconds(90), "how long");
    set.Float64("f", 1e6, "big");
    set.Strings("list", {}, "entries");
    set.Bool("b", true, "on");
    set.Uint("u", 7, "unsigned");
    set.Parse({"-help"});
    // Lines are sorted by name. A text default is quoted with its inner quotes escaped, and the
    // float and duration defaults use their short text forms.
    EXPECT_EQ(out.str(),
              "Usage:\n"
              "  -b=true: on\n"
              "  -f=1e+06: big\n"
              "  -list=[]: entries\n"
              "  -name=\"a \\\"b\\\"\": the name\n"
              "  -u=7: unsigned\n"
              "  -wait=1m30s: how long\n");
}

TEST(FlagValues, ConversionsAndFallbacks) {
    int64_t i = 5;
    int64Value iv(&i);
    // A sign and a 0x prefix are both accepted: -0x1F is -(1*16+15), which is -31.
    EXPECT_EQ(iv.Set("-0x1F"), std::nullopt);
    EXPECT_EQ(i, -31);
    EXPECT_EQ(iv.Set("-9223372036854775808"), std::nullopt);
    EXPECT_EQ(i, INT64_MIN);
    // Out of range, i stays at INT64_MIN, which is both its previous value and the lower bound.
    EXPECT_EQ(iv.Set("-9223372036854775809"), std::string("value out of range"));
    EXPECT_EQ(i, INT64_MIN);
    // A leading 0 means octal, where 8 is not a digit, and the failure sets i to 0.
    EXPECT_EQ(iv.Set("08"), std::string("parse error"));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(iv.Set("0x"), std::string("parse error"));

    uint64_t u = 1;
    uint64Value uv(&u);
    EXPECT_EQ(uv.Set("18446744073709551615"), std::nullopt);
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(uv.Set("18446744073709551616"), std::string("value out of range"));
    EXPECT_EQ(u, UINT64_MAX);
    // A minus sign is a parse error for unsigned values, and u is set to 0.
    EXPECT_EQ(uv.Set("-1"), std::string("parse error"));
    EXPECT_EQ(u, 0u);

    bool b = true;
    boolValue bv(&b);
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
        b = false;
        EXPECT_EQ(bv.Set(t), std::nullopt) << t;
        EXPECT_TRUE(b) << t;
    }
    // Only the listed true spellings are accepted. "yes" fails and leaves b false.
    EXPECT_EQ(bv.Set("yes"), std::string("parse error"));
    EXPECT_FALSE(b);
}

TEST(FlagValues, FloatTextRoundTrips) {
    double d = 0;
    float64Value dv(&d);
    // Exponent form is used from 1e6 upward and below 1e-4: 123456 and 0.0001 stay plain, while
    // 1234567 becomes 1.234567e+06.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"1e6", "1e+06"}, {"123456", "123456"}, {"0.0001", "0.0001"},        {"0.00001", "1e-05"},
        {"-2.5", "-2.5"}, {"0.1", "0.1"},       {"1234567", "1.234567e+06"}, {"+3", "3"},
    };
    for (const auto& [in, shown] : cases) {
        ASSERT_EQ(dv.Set(in), std::nullopt) << in;
        EXPECT_EQ(dv.String(), shown) << in;
    }
    EXPECT_EQ(dv.Set("1e999"), std::string("value out of range"));
    EXPECT_EQ(dv.Set("1.2.3"), std::string("parse error"));
    // Hex is rejected for floats, and the last failure leaves d at 0.
    EXPECT_EQ(dv.Set("0x10"), std::string("parse error"));
    EXPECT_EQ(d, 0);
}

TEST(FlagValues, DurationTextBothWays) {
    using std::chrono::nanoseconds;
    nanoseconds n{0};
    durationValue dv(&n);
    // 1.5h is 1.5 × 3600 × 10^9 = 5.4 × 10^12 ns, shown as 1h30m0s. Values under a second use the
    // largest unit that fits, so 1500ns shows as 1.5 of the escaped unit. "0" is the only text
    // accepted without a unit.
    const std::vector<std::tuple<const char*, int64_t, const char*>> cases = {
        {"300ms", 300'000'000, "300ms"},
        {"1.5h", 5'400'000'000'000, "1h30m0s"},
        {"2h45m", 9'900'000'000'000, "2h45m0s"},
        {"90s", 90'000'000'000, "1m30s"},
        {"-1.5s", -1'500'000'000, "-1.5s"},
        {"1\xC2\xB5s", 1000, "1\xC2\xB5s"},
        {"1us", 1000, "1\xC2\xB5s"},
        {"1500ns", 1500, "1.5\xC2\xB5s"},
        {"0", 0, "0s"},
        {"1m0.000000001s", 60'000'000'001, "1m0.000000001s"},
    };
    for (const auto& [in, value, shown] : cases) {
        ASSERT_EQ(dv.Set(in), std::nullopt) << in;
        EXPECT_EQ(n.count(), value) << in;
        EXPECT_EQ(dv.String(), shown) << in;
    }
    // Each bad input gives a parse error and resets n from 5 to 0. "1" lacks a unit, "9999999999h"
    // overflows, and "1h-2m" has a sign after its start.
    for (const char* bad : {"", "1", "1x", ".s", "-", "9999999999h", "1h-2m"}) {
        n = nanoseconds(5);
        EXPECT_EQ(dv.Set(bad), std::string("parse error")) << bad;
        EXPECT_EQ(n.count(), 0) << bad;
    }
}

TEST(FlagValues, ListTextQuotesEntries) {
    std::vector<std::string> v;
    stringsValue sv(&v, {});
    EXPECT_EQ(sv.String(), "[]");
    // Each Set appends one entry, and String quotes every entry with its quote and newline
    // escaped.
    sv.Set("a b");
    sv.Set("q\"\n");
    EXPECT_EQ(sv.String(), "[\"a b\" \"q\\\"\\n\"]");
}

TEST(FlagValues, ListDefaultStorageNeverChangesThroughTheVariable) {
    std::vector<std::string> defaults = {"x"};
    std::vector<std::string> v;
    stringsValue sv(&v, defaults);
    v.push_back("y");
    // Reset restores the defaults, which sv keeps apart from v, so pushing onto v never changes
    // them.
    sv.Reset();
    EXPECT_EQ(v, (Args{"x"}));
}

}  // namespace
}  // namespace vesk::utils::flag
