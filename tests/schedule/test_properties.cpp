/*
 * Fills CommonSchedule::Properties from parsed gSOAP elements and reads it back by index and by
 * name. A Document holds name and value pairs together with an element that points at them;
 * SetGSoap takes that element, and Walk lists the resulting table in index order. The tests turn
 * on the table's sorting, its treatment of null and empty input, and the independence of copies.
 */
#include <gtest/gtest.h>

#include "gsoapgenerated/soapStub.h"
#include "schedule/Properties.h"

using CommonSchedule::Properties;

namespace {

// A Properties element as the reader builds it (entries in document order).
struct Document {
    explicit Document(std::initializer_list<std::pair<const char*, const char*>> entries)
    {
        for (const auto& e : entries) {
            pairs.emplace_back();
            pairs.back().name = e.first;
            pairs.back().value = e.second;
        }
        // The pointers are taken in a second pass because emplace_back can move the vector's
        // elements, which would leave earlier pointers dangling.
        for (ns2__NameValuePairType& p : pairs)
            element.ns2__Property.push_back(&p);
    }
    std::vector<ns2__NameValuePairType> pairs;
    ns2__PropertiesType element;
};

std::vector<std::string> Walk(Properties& p)
{
    std::vector<std::string> out;
    for (int i = 0; i < p.GetSize(); ++i)
        out.push_back(p.GetPropertyName(i) + "=" + p.GetProperty(i));
    return out;
}

TEST(Properties, FilledFromTheDocumentInNameOrder)
{
    Document doc({{"b", "2"}, {"a", "1"}, {"c", "3"}, {"ab", "x"}, {"B", "upper"}, {"x", "1"}, {"x", "2"}});
    Properties p;
    p.SetGSoap(&doc.element);
    // Order goes by character code, so "B" comes ahead of "a"; of the two "x" entries the later
    // value stays, which makes six rows out of seven pairs.
    EXPECT_EQ((std::vector<std::string>{"B=upper", "a=1", "ab=x", "b=2", "c=3", "x=2"}), Walk(p));
    EXPECT_NE(p.End(), p.Find("ab"));
    EXPECT_EQ(p.End(), p.Find("A"));

    // Null keeps the table; an element without entries empties it.
    p.SetGSoap(nullptr);
    EXPECT_EQ(6, p.GetSize());
    Document empty({});
    p.SetGSoap(&empty.element);
    EXPECT_EQ(0, p.GetSize());
}

TEST(Properties, IndexesAndNames)
{
    Document doc({{"UpdatePollInterval", " 30 "}, {"ScheduleUpdateMergeOption", "merge"}});
    Properties p;
    p.SetGSoap(&doc.element);
    EXPECT_EQ("ScheduleUpdateMergeOption", p.GetPropertyName(0));
    EXPECT_EQ(" 30 ", p.GetProperty(1));  // no trimming
    EXPECT_EQ("", p.GetProperty(-1));
    EXPECT_EQ("", p.GetProperty(p.GetSize()));
    EXPECT_EQ("", p.GetPropertyName(p.GetSize()));
    EXPECT_EQ("", p.GetPropertyName(-5));

    EXPECT_EQ("merge", p.GetProperty(std::string("ScheduleUpdateMergeOption")));
    EXPECT_EQ(2, p.GetSize());
    // Asking for a missing name enters it with an empty value.
    EXPECT_EQ("", p.GetProperty(std::string("Missing")));
    EXPECT_EQ(3, p.GetSize());
}

TEST(Properties, CopyIsIndependent)
{
    Document doc({{"a", "1"}, {"b", "2"}});
    Properties source, copy;
    source.SetGSoap(&doc.element);
    Document other({{"z", "9"}});
    copy.SetGSoap(&other.element);
    copy.SetProperties(&source);
    EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), Walk(copy));

    Document changed({{"c", "3"}});
    source.SetGSoap(&changed.element);
    EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), Walk(copy));
    copy.SetProperties(nullptr);
    EXPECT_EQ(2, copy.GetSize());
    // Copying a table onto itself must keep its two rows, so the target can't simply be emptied
    // first.
    copy.SetProperties(&copy);
    EXPECT_EQ(2, copy.GetSize());
}

} // namespace
