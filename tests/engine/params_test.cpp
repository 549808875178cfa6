// The table of run parameters: every field reads back what it writes, the
// lines of each file follow each other, names and options are unique, and
// the usage text and summary.json's parameters come out of it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

#include "quorvex/params.h"

using namespace quorvex;

namespace {

// A description with every field away from its default.
RunParameters changed() {
    // A new parameter needs a line here, with a value its own read accepts; otherwise
    // EveryFieldReadsBackWhatItWrites reports it as not set.
    RunParameters p;
    p.molecules = 7;
    p.segments = 9;
    p.heads = 2;
    p.edge = 11;
    p.sweeps = 123;
    p.interval = 0;
    p.e_tail = -1.25;
    p.e_head = 0.1;
    p.strategy = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.9};
    p.trajectory_every = 5;
    p.temperature = 1.0 / 3;
    p.anneal_sweeps = 40;
    p.anneal_start = 2.5;
    p.library_driver = true;
    p.sample_every = 3;
    p.equilibrate = 17;
    p.moves = "kink=1,pivot=0.5";
    p.e_head_tail = -0.375;
    p.trials = 12;
    p.activity = 0.25;
    p.max_molecules = 40;
    p.start_saw = true;
    p.widom = 8;
    return p;
}

// Fields are compared through their text, so one loop covers whole numbers, reals and words alike.
// Each parameter reads into a fresh set of defaults, which lets the inner loop notice a read that
// also writes a neighbour's field.
TEST(Params, EveryFieldReadsBackWhatItWrites) {
    const RunParameters defaults, other = changed();
    for (const Param& param : parameters()) {
        RunParameters into;  // defaults
        ASSERT_TRUE(param.read(param.text(other), into)) << param.key << ": " << param.text(other);
        EXPECT_EQ(param.text(into), param.text(other)) << param.key;
        EXPECT_NE(param.text(other), param.text(defaults)) << param.key << " is not set by changed()";
        // The other fields kept their defaults.
        for (const Param& q : parameters())
            if (&q != &param) EXPECT_EQ(q.text(into), q.text(defaults)) << param.key << " also set " << q.key;
        // Refusal holds for parameters that take words too, such as the driver and the move mix.
        EXPECT_FALSE(param.read("x1", into)) << param.key;
        EXPECT_FALSE(param.read("", into)) << param.key;
    }
    RunParameters p;
    EXPECT_TRUE(parameter_by_option("equilibrate")->read("auto", p));
    // -1 is how "auto" is stored; other negative numbers, such as -3 below, are refused.
    EXPECT_EQ(p.equilibrate, -1);
    EXPECT_FALSE(parameter_by_option("equilibrate")->read("-3", p));
    EXPECT_FALSE(parameter_by_option("driver")->read("fast", p));
    EXPECT_FALSE(parameter_by_option("start")->read("random", p));
    EXPECT_FALSE(parameter_by_option("molecules")->read("1.5", p));
    // Number parsers commonly accept "nan", so an energy needs a check beyond parsing.
    EXPECT_FALSE(parameter_by_option("e-tail")->read("nan", p));
}

// The move mix of the thermal engine: "standard" or type=weight pairs, the
// types not named at 0; a text that does not name a mix is refused.
TEST(Params, MoveMixReadsAsWritten) {
    MoveMix mix;
    std::string error;
    ASSERT_TRUE(parse_moves("standard", mix, error));
    EXPECT_EQ(moves_text(mix), moves_text(MoveMix::standard()));
    // mix still holds the standard weights here, so the parser has to set the types not named to 0
    // rather than leave them.
    ASSERT_TRUE(parse_moves("pivot=0.5,kink=2", mix, error)) << error;
    EXPECT_EQ(mix[MoveType::kink], 2.0);
    EXPECT_EQ(mix[MoveType::pivot], 0.5);
    EXPECT_EQ(mix[MoveType::end], 0.0);
    // The text has an order of its own, kink before pivot whichever came first in the input, and
    // leaves out types of weight 0, such as end.
    EXPECT_EQ(moves_text(mix), "kink=" + format_real(2.0) + ",pivot=" + format_real(0.5));
    MoveMix back;
    ASSERT_TRUE(parse_moves(moves_text(mix), back, error));
    EXPECT_EQ(moves_text(back), moves_text(mix));
    // In order: a type named twice, no weight, an empty weight, an unknown type, a trailing comma,
    // a weight that is not finite.
    for (const char* bad : {"kink=1,kink=2", "kink", "kink=", "jump=1", "kink=1,", "kink=inf"})
        EXPECT_FALSE(parse_moves(bad, mix, error)) << bad;
}

TEST(Params, FilesAreCoveredLineByLineAndNamesAreUnique) {
    // The numbers are lines per file, 30 in all. Adding a parameter means raising its file's
    // number.
    const std::pair<RunFile, size_t> files[] = {{RunFile::init, 8}, {RunFile::strategy, 8}, {RunFile::run, 14}};
    size_t total = 0;
    for (const auto& [file, lines] : files) {
        EXPECT_EQ(parameters_of(file).size(), lines) << file_name(file);
        total += parameters_of(file).size();
    }
    // A parameter belonging to none of the three files would make the table longer than this
    // total.
    EXPECT_EQ(parameters().size(), total);
    std::set<std::string> keys, options;
    for (const Param& p : parameters()) {
        EXPECT_TRUE(keys.insert(p.key).second) << p.key;
        // An empty option marks a parameter without a command line option; such entries may
        // repeat, so they skip the uniqueness check.
        if (*p.option) EXPECT_TRUE(options.insert(p.option).second) << p.option;
        EXPECT_NE(std::string(p.label), "");
        EXPECT_NE(std::string(p.file_label), "");
        // Compares addresses: the lookup must return the table's own entry, not an equal one.
        if (*p.option) EXPECT_EQ(parameter_by_option(p.option), &p);
    }
    EXPECT_EQ(parameter_by_option("no-such-option"), nullptr);
}

TEST(Params, UsageAndSummaryComeFromTheTable) {
    const std::string usage = options_usage(RunFile::init);
    for (const Param* p : parameters_of(RunFile::init)) {
        const std::string line = std::string("  --") + p->option + " " + p->metavar;
        EXPECT_NE(usage.find(line), std::string::npos) << p->option;
        EXPECT_NE(usage.find(std::string(p->help) + " (default " + p->text(RunParameters{}) + ")"), std::string::npos)
            << p->option;
    }
    // The loop finds the pieces of a line separately; this one literal line also fixes the spacing
    // between them.
    EXPECT_NE(usage.find("  --molecules M    number of molecules, 1 ... 1000 (default 200)\n"), std::string::npos)
        << usage;

    RunSummary s;
    record_parameters(changed(), s);
    EXPECT_EQ(s.parameters.size(), parameters().size());
    // std::get throws if the variant holds another type, so these lines check the stored type
    // along with the value: int64_t for whole numbers, double for reals, a string for words. The
    // driver is a bool in RunParameters but is recorded by name.
    EXPECT_EQ(std::get<int64_t>(s.parameters.at("molecules")), 7);
    EXPECT_EQ(std::get<double>(s.parameters.at("temperature")), 1.0 / 3);
    EXPECT_EQ(std::get<double>(s.parameters.at("strategy_8")), 0.9);
    EXPECT_EQ(std::get<std::string>(s.parameters.at("driver")), "library");
    EXPECT_EQ(std::get<int64_t>(s.parameters.at("equilibrate")), 17);
    // Recording again into the same summary must replace the entries: equilibrate goes from the
    // number 17 to the string "auto".
    record_parameters(RunParameters{}, s);
    EXPECT_EQ(std::get<std::string>(s.parameters.at("equilibrate")), "auto");
}

}  // namespace
