// OwnedText, Tokenizer and the text functions: the boundaries the protocol
// code leans on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/OwnedText.h"
#include "support/TextFunctions.h"
#include "support/Tokenizer.h"

namespace nuvix {
namespace {

// Drains the tokenizer and checks that it stays at its end. Words are copied into strings because
// the pointers lead into the tokenizer's own buffer.
std::vector<std::string> Words(Tokenizer& tokenizer) {
    std::vector<std::string> words;
    while (char* word = tokenizer.Next()) words.emplace_back(word);
    EXPECT_FALSE(tokenizer.HasMore());
    EXPECT_EQ(tokenizer.Next(), nullptr);  // stays at the end
    return words;
}

using WordList = std::vector<std::string>;

// Delimiters are a set of characters, and a run of them, also at the start or end, yields no empty
// words: ",  ,AB,, C" gives just "AB" and "C". With an empty set nothing can cut, so "A,B" stays
// whole.
TEST(Tokenizer, CutsAtAnyRunOfDelimiters) {
    struct Case {
        const char* text;
        const char* delimiters;
        WordList words;
    } cases[] = {
        {",  ,AB,, C", ", ", {"AB", "C"}},
        {", ,, ", ", ", {}},
        {"", ", ", {}},
        {"ABCD", ", ", {"ABCD"}},
        {"A,B C", ", ", {"A", "B", "C"}},
        {"A,B", "", {"A,B"}},
        {"one two,three", " ", {"one", "two,three"}},
    };
    for (const Case& c : cases) {
        Tokenizer tokenizer(c.text, c.delimiters);
        EXPECT_EQ(Words(tokenizer), c.words) << "\"" << c.text << "\"";
    }
    // A null text acts like an empty one: no words, and no crash.
    Tokenizer none(nullptr, ", ");
    EXPECT_FALSE(none.HasMore());
    EXPECT_EQ(none.Next(), nullptr);
}

TEST(Tokenizer, WordsLiveInTheTokenizersOwnCopy) {
    char text[] = "AB,CD";
    Tokenizer tokenizer(text, ",");
    char* first = tokenizer.Next();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, text);
    EXPECT_STREQ(text, "AB,CD");  // the caller's text is not cut
    first[0] = 'x';               // the caller may change a word
    // Taking the second word must leave the first in place, with the caller's change: "AB" became
    // "xB" and still reads so afterwards.
    char* second = tokenizer.Next();
    EXPECT_STREQ(first, "xB");
    EXPECT_STREQ(second, "CD");
}

TEST(Tokenizer, FromBytesStopsAtTheCountOrAZeroByte) {
    const char bytes[] = {'A', 'B', ' ', 'C', 'D', ' ', 'E'};  // no zero byte
    // The count of 5 covers "AB CD" and ends before the second space, so "E" is never seen. The
    // array has no zero byte, so only the count can stop the reading.
    Tokenizer counted(bytes, 5, " ");
    EXPECT_EQ(Words(counted), (WordList{"AB", "CD"}));

    const char withZero[] = {'A', ' ', 'B', '\0', 'C', ' ', 'D'};
    // Here the count allows all 7 bytes, but the zero byte at index 3 ends the text first, so "C"
    // and "D" are left out.
    Tokenizer early(withZero, 7, " ");
    EXPECT_EQ(Words(early), (WordList{"A", "B"}));

    Tokenizer empty(bytes, 0, " ");
    EXPECT_EQ(Words(empty), WordList{});
    // A negative count must behave as 0 does, not turn into a huge unsigned size.
    Tokenizer negative(bytes, -1, " ");
    EXPECT_EQ(Words(negative), WordList{});
}

TEST(OwnedText, AssignAndRelease) {
    OwnedText record;
    EXPECT_FALSE(record.HasText());
    // -1 means no text at all, which keeps it apart from an empty text of length 0.
    EXPECT_EQ(record.Length(), -1);
    EXPECT_FALSE(record.Owned());

    const char bytes[] = {'a', '\0', 'b'};
    char* text = record.AssignBytes(bytes, 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, record.Text());
    EXPECT_EQ(record.Length(), 3);
    EXPECT_TRUE(record.Owned());
    // Compares the three bytes given plus the zero byte that AssignBytes adds. EXPECT_STREQ would
    // stop at the zero in the middle and miss the 'b'.
    EXPECT_EQ(std::memcmp(text, "a\0b\0", 4), 0);

    EXPECT_NE(record.AssignBytes("xyz", 2), nullptr);  // frees the old copy
    EXPECT_STREQ(record.Text(), "xy");
    EXPECT_EQ(record.Length(), 2);

    record.Release();
    EXPECT_FALSE(record.HasText());
    EXPECT_EQ(record.Length(), -1);
    EXPECT_FALSE(record.Owned());
}

TEST(OwnedText, AppendsAlwaysLeaveAnOwnedText) {
    OwnedText empty;
    // Appending "" to a record without text still creates one, owned and of length 0. Appending
    // null, as below, leaves the record without text.
    empty.AppendText("");
    EXPECT_TRUE(empty.HasText());
    EXPECT_TRUE(empty.Owned());
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_STREQ(empty.Text(), "");

    OwnedText record;
    record.AppendText(nullptr);
    EXPECT_FALSE(record.HasText());
    record.AppendText("AB");
    record.AppendText("CD");
    EXPECT_STREQ(record.Text(), "ABCD");
    EXPECT_EQ(record.Length(), 4);

    // A borrowed text is copied, never freed or written, by an append.
    const char borrowed[] = "xy";
    OwnedText view;
    // Borrow keeps the caller's pointer and measures the text, so borrowed has to outlive this use
    // of view.
    view.Borrow(borrowed);
    EXPECT_FALSE(view.Owned());
    EXPECT_EQ(view.Length(), 2);
    view.AppendText("z");
    EXPECT_TRUE(view.Owned());
    EXPECT_NE(view.Text(), borrowed);
    EXPECT_STREQ(view.Text(), "xyz");
    EXPECT_STREQ(borrowed, "xy");
}

TEST(OwnedText, AppendRecordTakesExactlyItsLength) {
    OwnedText source;
    // Only 3 of the 6 bytes are taken, so the append below adds "ABC" and the length becomes 1 + 3
    // = 4.
    source.AssignBytes("ABCDEF", 3);  // "ABC"
    OwnedText target;
    target.AppendText("x");
    target.AppendRecord(source);
    EXPECT_STREQ(target.Text(), "xABC");
    EXPECT_EQ(target.Length(), 4);

    OwnedText noText;
    // A record without text has length -1; appending it must change nothing, least of all shorten
    // the target by one.
    target.AppendRecord(noText);
    EXPECT_STREQ(target.Text(), "xABC");
    EXPECT_EQ(target.Length(), 4);

    // Source and target are the same buffer here, so the joined text has to be built before the
    // old one is freed: 4 + 4 = 8 characters.
    target.AppendRecord(target);  // appending to itself reads before freeing
    EXPECT_STREQ(target.Text(), "xABCxABC");
    EXPECT_EQ(target.Length(), 8);
}

TEST(OwnedText, MakeFromTextAndRecord) {
    OwnedText tail;
    tail.AssignBytes("CD", 2);
    const char head[] = "AB";

    OwnedText joined;
    joined.MakeFrom(head, tail);
    EXPECT_STREQ(joined.Text(), "ABCD");
    EXPECT_EQ(joined.Length(), 4);
    EXPECT_TRUE(joined.Owned());

    OwnedText noTail;
    OwnedText borrowed;
    // With no tail there is nothing to join, so the record points at head itself instead of a
    // copy, and head must stay alive as long as it is used.
    borrowed.MakeFrom(head, noTail);  // nothing appended: still borrowed
    EXPECT_EQ(borrowed.Text(), head);
    EXPECT_EQ(borrowed.Length(), 2);
    EXPECT_FALSE(borrowed.Owned());

    OwnedText fromNothing;
    fromNothing.MakeFrom(nullptr, tail);
    EXPECT_STREQ(fromNothing.Text(), "CD");
    EXPECT_EQ(fromNothing.Length(), 2);

    OwnedText nothing;
    nothing.MakeFrom(nullptr, noTail);
    EXPECT_FALSE(nothing.HasText());
    EXPECT_EQ(nothing.Length(), -1);
}

// Frees a returned text at the end of the scope.
struct Owned {
    // The destructor also runs when a failing ASSERT leaves the test early, so the text is freed
    // then too. Some cases below hold a null text, which FreeText must accept.
    explicit Owned(char* p) : text(p) {}
    ~Owned() { FreeText(text); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    char* text;
};

TEST(TextFunctions, CopyPrefixZeroFillsAfterTheText) {
    Owned ab(CopyPrefix("AB", 4));
    ASSERT_NE(ab.text, nullptr);
    // A count of 4 yields five bytes: "AB", two zero bytes of filling and the final zero. memcmp
    // is needed to see beyond the first zero.
    EXPECT_EQ(std::memcmp(ab.text, "AB\0\0\0", 5), 0);

    Owned cut(CopyPrefix("ABCDEF", 3));
    EXPECT_EQ(std::memcmp(cut.text, "ABC\0", 4), 0);
    Owned none(CopyPrefix("AB", 0));
    EXPECT_STREQ(none.text, "");
    Owned fromNull(CopyPrefix(nullptr, 2));
    ASSERT_NE(fromNull.text, nullptr);
    // A null source counts as an empty text, so a count of 2 gives two filling zeros and the final
    // one, not a null result. Only a negative count is refused with null.
    EXPECT_EQ(std::memcmp(fromNull.text, "\0\0\0", 3), 0);
    EXPECT_EQ(CopyPrefix("AB", -1), nullptr);
}

// A position equal to the length is still valid and gives an empty text; one further, or a
// negative one, gives null. For the length of 5, position 5 yields "" and 6 yields nothing.
TEST(TextFunctions, CopyFromBounds) {
    const char text[] = "ABCDE";
    struct Case {
        int position;
        const char* expected;  // null: no text
    } cases[] = {{0, "ABCDE"}, {2, "CDE"}, {4, "E"}, {5, ""}, {6, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        Owned copy(CopyFrom(text, 5, c.position));
        if (c.expected == nullptr) {
            EXPECT_EQ(copy.text, nullptr) << c.position;
        } else {
            ASSERT_NE(copy.text, nullptr) << c.position;
            EXPECT_STREQ(copy.text, c.expected);
        }
    }
    // Only length bytes are read: the rest of a longer buffer is not copied.
    Owned part(CopyFrom("ABCDEFGH", 4, 1));
    // The length of 4 limits the source to "ABCD", and the copy from position 1 leaves "BCD".
    EXPECT_STREQ(part.text, "BCD");
    EXPECT_EQ(CopyFrom(nullptr, 5, 0), nullptr);
}

// The end is exclusive and must lie below the length: with 5 characters, 0..4 gives "ABCD" but
// 0..5 is refused, so the last character can't be part of a cut. Equal bounds give an empty text.
TEST(TextFunctions, CutAtBounds) {
    struct Case {
        int start;
        int end;
        const char* expected;  // null: no result
    } cases[] = {
        {0, 4, "ABCD"}, {1, 3, "BC"}, {2, 2, ""},      {4, 4, ""},       {0, 5, nullptr},
        {5, 5, nullptr}, {3, 2, nullptr}, {-1, 2, nullptr}, {0, -1, nullptr},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh array, because a cut works in place: 1..3 writes a zero over the
        // 'D' and returns a pointer to the 'B'.
        char text[] = "ABCDE";
        char* result = CutAt(text, 5, c.start, c.end);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr) << c.start << ".." << c.end;
            EXPECT_STREQ(text, "ABCDE") << "a refused cut must not write";
        } else {
            EXPECT_EQ(result, text + c.start);
            EXPECT_STREQ(result, c.expected);
            EXPECT_EQ(text[c.end], '\0');
        }
    }
    EXPECT_EQ(CutAt(nullptr, 5, 0, 1), nullptr);
}

TEST(TextFunctions, ConcatTreatsAMissingTextAsEmpty) {
    Owned both(Concat("AB", "CD"));
    EXPECT_STREQ(both.text, "ABCD");
    const char b[] = "CD";
    Owned onlyB(Concat(nullptr, b));
    ASSERT_NE(onlyB.text, nullptr);
    EXPECT_NE(onlyB.text, b);  // a copy
    EXPECT_STREQ(onlyB.text, "CD");
    Owned onlyA(Concat("AB", nullptr));
    EXPECT_STREQ(onlyA.text, "AB");
    Owned empties(Concat("", ""));
    EXPECT_STREQ(empties.text, "");
    // Null comes back only when both texts are missing; two empty texts give an allocated empty
    // one.
    EXPECT_EQ(Concat(nullptr, nullptr), nullptr);
}

// The search starts at from itself, so from 3 finds the dot at 3 while from 2 finds the one at 1.
// A start beyond the text is pulled back to its last character: 99 acts as 4 for length 5. With
// length 3 the 'c' at index 4 lies outside and gives -1.
TEST(TextFunctions, FindLastSearchesBackwardsWithinTheLength) {
    const char text[] = "a.b.c";  // dots at 1 and 3
    struct Case {
        const char* text;
        int length;
        char c;
        int from;
        int expected;
    } cases[] = {
        {text, 5, '.', 4, 3},  {text, 5, '.', 2, 1},   {text, 5, '.', 3, 3},  {text, 5, '.', 0, -1},
        {text, 5, '.', 5, 3},  {text, 5, '.', 99, 3},  {text, 5, 'a', 4, 0},  {text, 5, 'c', 99, 4},
        {text, 3, 'c', 99, -1}, {text, 5, 'x', 4, -1}, {text, 5, '.', -1, -1}, {text, 0, 'a', 0, -1},
        {text, -3, 'a', 0, -1}, {nullptr, 5, 'a', 4, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindLast(c.text, c.length, c.c, c.from), c.expected)
            << "length " << c.length << " char " << c.c << " from " << c.from;
    }
}

}  // namespace
}  // namespace nuvix
