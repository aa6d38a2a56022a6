// The compact line store against a plain list of strings, through the edits a log sees.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "log/line_edit.h"
#include "log/line_store.h"

namespace {

// Copies the store out through Count and Line, one lookup per line, so comparisons built on it
// test the single-line path apart from LinesFrom.
std::vector<std::string> linesOf(const LineStore& store) {
    std::vector<std::string> lines;
    for (int i = 0; i < store.Count(); ++i) {
        lines.emplace_back(store.Line(i));
    }
    return lines;
}

// Random pushes, replacements, insertions and removals, many of them across the store's chunk
// boundaries, must leave the same lines as the same edits on a vector.
TEST(LineStoreTest, AgreesWithAListThroughRandomEdits) {
    // The fixed seed repeats the same edits on each run with a given standard library, so the step
    // number in a failure message can be reproduced.
    std::mt19937 random(7);
    LineStore store;
    std::vector<std::string> model;
    // Gives 0 to below - 1, so `below` must be at least 1. The calls that pass `count` rely on the
    // empty model having been sent to the push branch.
    auto pick = [&random](int below) {
        return std::uniform_int_distribution<int>(0, below - 1)(random);
    };
    // Three of the seven texts are empty and one is 300 characters long, so runs of empty lines
    // sit beside long ones. About one text in four also gets a number from 0 to 999. The 7 in pick
    // has to match the length of the array.
    auto text = [&] {
        static const std::string texts[] = {
            "", "", "", "a", "Fast DIO: ", "\tMismatch @ 1A", std::string(300, 'x')};
        return texts[pick(7)] + (pick(4) == 0 ? std::to_string(pick(1000)) : "");
    };
    for (int step = 0; step < 40000; ++step) {
        // Of the ten kinds, 0 to 5 push, 6 replaces, 7 and 8 insert, and 9 removes. Additions take
        // about eight steps in ten, so the store tends to grow despite the long removals. An empty
        // model can only be pushed to, since the other branches could not all pick a line.
        const int kind = pick(10);
        const int count = static_cast<int>(model.size());
        if (kind < 6 || count == 0) {
            const std::string t = text();
            store.Push(t);
            model.push_back(t);
        } else if (kind < 7) {
            const int at = pick(count);
            const std::string t = text();
            store.SetLine(at, t);
            model[static_cast<size_t>(at)] = t;
        } else if (kind < 9) {
            // One more than the count, so the position may equal the count, which inserts after
            // the last line.
            const int at = pick(count + 1);
            const std::string t = text();
            store.Insert(at, t);
            model.insert(model.begin() + at, t);
        } else {
            // Mostly a line or two, as typing removes them; now and then a long stretch.
            const int at = pick(count);
            const int most = pick(100) == 0 ? 600 : 2;
            // Keeps the removal inside the list, with at least one line taken. With 10 lines and
            // `at` 9, the smaller of 1 and 2 is 1, so n is 1; with `at` 5 it is 1 or 2.
            const int n = 1 + pick(std::min(count - at, most));
            store.Remove(at, n);
            model.erase(model.begin() + at, model.begin() + at + n);
        }
        ASSERT_EQ(store.Count(), static_cast<int>(model.size())) << "after step " << step;
        // Comparing the whole store at each step would be slow, so only the count is checked every
        // time. The full comparison runs at steps 0, 997, 1994 and so on up to 39880, which is 41
        // times.
        if (step % 997 == 0) {
            ASSERT_EQ(linesOf(store), model) << "after step " << step;
            // The tail from any line, read in one pass, inside a chunk or at its start.
            const int from = pick(static_cast<int>(model.size()) + 1);
            ASSERT_EQ(store.LinesFrom(from),
                      std::vector<std::string>(model.begin() + from, model.end()))
                << "from line " << from << " after step " << step;
        }
    }
    EXPECT_EQ(linesOf(store), model);
    EXPECT_EQ(store.LinesFrom(0), model);
    // TextBytes counts each line's length plus one, so an empty line still adds 1. The sum is
    // taken over the model, which makes it independent of the store's own bookkeeping through
    // pushes, replacements, insertions and removals.
    size_t bytes = 0;
    for (const auto& line : model) {
        bytes += line.size() + 1;
    }
    EXPECT_EQ(store.TextBytes(), bytes);
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    store.Push("again");
    EXPECT_EQ(linesOf(store), std::vector<std::string>{"again"});
}

TEST(LineStoreTest, LineBreaksInsideALineBecomeSpaces) {
    LineStore store;
    store.Push("a\rb\nc");
    store.Push("x");
    store.SetLine(1, "y\n");
    // Inserted last, because it moves the other lines down: SetLine(1, ...) above still means the
    // line "x". Each break character becomes one space and never opens a new line, so three lines
    // remain.
    store.Insert(0, "\r");
    EXPECT_EQ(linesOf(store), (std::vector<std::string>{" ", "a b c", "y "}));
}

// One edit on a fresh store: the lines before, the edit, the lines after and the caret that the
// edit returns. Positions are a line and a column, both from 0.
struct EditCase {
    const char* name;
    std::vector<std::string> before;
    TextPos from;
    TextPos to;  // for an erase; `text` is inserted at `from` when set
    const char* text;
    std::vector<std::string> after;
    TextPos caret;
};

class LineEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditTest, EditsLinesAndPlacesTheCaret) {
    const EditCase& c = GetParam();
    LineStore store;
    for (const auto& line : c.before) {
        store.Push(line);
    }
    // A null `text` picks the erase, and only then is `to` read; the insert cases leave it empty.
    const TextPos caret =
        c.text != nullptr ? InsertText(store, c.from, c.text) : EraseText(store, c.from, c.to);
    EXPECT_EQ(linesOf(store), c.after);
    EXPECT_EQ(caret, c.caret);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEditTest,
    ::testing::Values(
        EditCase{"TypeIntoAnEmptyLog", {}, {0, 0}, {}, "ab", {"ab"}, {0, 2}},
        EditCase{"TypeInsideALine", {"abcd"}, {0, 2}, {}, "XY", {"abXYcd"}, {0, 4}},
        EditCase{"EnterSplitsALine", {"abcd"}, {0, 1}, {}, "\n", {"a", "bcd"}, {1, 0}},
        EditCase{
            "PasteSeveralLines", {"ad", "z"}, {0, 1}, {}, "b\nc\n", {"ab", "c", "d", "z"}, {2, 0}},
        EditCase{"PositionsOutsideArePulledIn", {"ab"}, {5, 9}, {}, "!", {"ab!"}, {0, 3}},
        EditCase{
            "BackspaceAtALineStartJoins", {"ab", "cd"}, {1, 0}, {0, 2}, nullptr, {"abcd"}, {0, 2}},
        EditCase{
            "EraseAcrossLines", {"abc", "x", "y", "def"}, {0, 1}, {3, 2}, nullptr, {"af"}, {0, 1}},
        EditCase{"EraseInEitherOrder", {"abc"}, {0, 3}, {0, 1}, nullptr, {"a"}, {0, 1}},
        EditCase{"EraseNothing", {"abc"}, {0, 1}, {0, 1}, nullptr, {"abc"}, {0, 1}}),
    [](const ::testing::TestParamInfo<EditCase>& tested) {
        // The name becomes part of the test's name, so it must be unique in the list and hold only
        // letters, digits and underscores.
        return std::string(tested.param.name);
    });

TEST(LineEditTest, TextBetweenJoinsLinesWithLineFeeds) {
    LineStore store;
    for (const char* line : {"Memo1", "", "-------- Test 0 --------", "tail"}) {
        store.Push(line);
    }
    // The later position is given first on purpose: the two ends may come in either order.
    EXPECT_EQ(TextBetween(store, {3, 2}, {0, 2}), "mo1\n\n-------- Test 0 --------\nta");
    // The end column is not included. Eight dashes and a space put the "T" at column 9, and six
    // characters later comes 15.
    EXPECT_EQ(TextBetween(store, {2, 9}, {2, 15}), "Test 0");
    EXPECT_EQ(TextBetween(LineStore(), {0, 0}, {4, 4}), "");
}

}  // namespace
