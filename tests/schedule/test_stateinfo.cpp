/*
 * Exercises the two-way link between a schedule element and its state node, and the search through
 * a node's parents. Constructing a node on an element sets the element's back-link, and that
 * back-link decides ownership: deleting an element deletes the node it points to. Disposing,
 * rebinding and merging change one or both directions of the link, so the tests check each side
 * separately and count destructor runs to see who freed what. The last test links nodes through
 * their parent lists alone, with no elements.
 */
#include <gtest/gtest.h>

#include "schedule/StateInfo.h"

namespace {

class TestElement : public gSoapToStateInfo
{
public:
    explicit TestElement(int type = 29, int value = 0) : type(type), value(value) {}
    int soap_cs_type() const override { return type; }
    int type;
    int value;
};

// Leaves the linking to StateInfo and only records what the base class does to it: its
// destruction, and the arguments and binding seen during a merge.
class TestNode : public StateInfo
{
public:
    explicit TestNode(gSoapToStateInfo* element = nullptr, int* deaths = nullptr)
        : StateInfo(element), deaths(deaths) {}
    ~TestNode() override
    {
        if (deaths != nullptr)
            ++*deaths;
    }
    // Needs a bound node, since both sides are cast to TestElement and read without a null check.
    bool AttributesMatch(gSoapToStateInfo* element) override
    {
        return static_cast<TestElement*>(element)->value == static_cast<TestElement*>(soapObject)->value;
    }
    bool HasId() override { return false; }
    std::string GetId() override { return "NoID"; }
    int ReinitializeState(gSoapToStateInfo* old) override
    {
        reinitializedWith = old;
        // Captured during the call because a later look at the binding could not tell whether it
        // changed before or after reinitialisation.
        boundDuringReinit = soapObject;
        return 1;
    }

    int* deaths;
    gSoapToStateInfo* reinitializedWith = nullptr;
    gSoapToStateInfo* boundDuringReinit = nullptr;
};

TEST(StateInfo, BindingAndTypeNumber)
{
    TestNode unbound;
    EXPECT_EQ(0, unbound.TypeNumber());
    EXPECT_EQ(nullptr, unbound.GetSoapObject());
    EXPECT_EQ(0, unbound.disposed);
    EXPECT_EQ(1, unbound.SetSoapObject(nullptr));
    TestElement e;
    EXPECT_EQ(1, unbound.SetSoapObject(&e));
    EXPECT_EQ(nullptr, unbound.GetSoapObject());  // an unbound node stays unbound

    TestElement* element = new TestElement(18);
    TestNode* first = new TestNode(element);
    EXPECT_EQ(first, element->GetStateInfo());
    EXPECT_EQ(18, first->TypeNumber());
    EXPECT_EQ(0, first->MatchID(element));
    EXPECT_EQ(nullptr, first->GetNextEvent(1, 1, nullptr));
    EXPECT_EQ(nullptr, first->GetNextEvents(1, 1, {}));

    // A second node takes the back-link over; the first leaving does not
    // take the second's binding with it.
    TestNode* second = new TestNode(element);
    EXPECT_EQ(second, element->GetStateInfo());
    delete first;
    EXPECT_EQ(second, element->GetStateInfo());

    // Deleting the element deletes the node bound to it.
    int deaths = 0;
    // The counter is attached only now, so it counts this node alone; the element's delete below
    // frees it.
    second->deaths = &deaths;
    delete element;
    EXPECT_EQ(1, deaths);

    // A copy of an element starts unbound.
    TestElement original;
    // Declared after the element on purpose: locals die in reverse order, so this stack node is
    // gone before the destructor of an element that deletes its bound node runs.
    TestNode node(&original);
    TestElement copy(original);
    EXPECT_EQ(nullptr, copy.GetStateInfo());
    EXPECT_EQ(&node, original.GetStateInfo());
}

TEST(StateInfo, DisposeOnceAndSetSoapObject)
{
    int deaths = 0;
    TestElement* element = new TestElement();
    TestNode* node = new TestNode(element, &deaths);
    // Disposal cuts only the element's side of the link; the node still holds its element pointer.
    node->Dispose(nullptr);
    EXPECT_EQ(1, node->disposed);
    EXPECT_EQ(nullptr, element->GetStateInfo());
    EXPECT_EQ(element, node->GetSoapObject());
    node->Dispose(nullptr);
    EXPECT_EQ(1, node->disposed);

    // Once disposed, deleting the element leaves the node alive.
    delete element;
    EXPECT_EQ(0, deaths);
    TestElement replacement;
    EXPECT_EQ(1, node->SetSoapObject(&replacement));
    EXPECT_EQ(&replacement, node->GetSoapObject());
    EXPECT_EQ(nullptr, replacement.GetStateInfo());  // back-links untouched
    // No element points back to the node any more, so the test has to free it itself.
    delete node;
    EXPECT_EQ(1, deaths);
}

TEST(StateInfo, MergeBranchRebindsAndReinitialisesFromTheOldElement)
{
    int deaths = 0;
    TestElement* oldElement = new TestElement(29, 5);
    TestElement* newElement = new TestElement(29, 5);
    // Same type as the others, differing only in value (6 against 5), so the type alone cannot
    // explain the mismatch.
    TestElement different(29, 6);
    TestNode* node = new TestNode(oldElement, &deaths);
    EXPECT_TRUE(node->MatchBranch(newElement));
    EXPECT_FALSE(node->MatchBranch(&different));

    EXPECT_EQ(0, node->MergeBranch(newElement, nullptr));
    EXPECT_EQ(oldElement, node->reinitializedWith);
    EXPECT_EQ(newElement, node->boundDuringReinit);
    EXPECT_EQ(newElement, node->GetSoapObject());
    EXPECT_EQ(node, newElement->GetStateInfo());
    EXPECT_EQ(nullptr, oldElement->GetStateInfo());

    // Ownership has moved with the back-link: the old element goes without the node, and the new
    // one takes it along.
    delete oldElement;
    EXPECT_EQ(0, deaths);
    delete newElement;
    EXPECT_EQ(1, deaths);
}

TEST(StateInfo, FindPath)
{
    // root <- a <- b (chain);  fork has parents {x, a}; x has no parent.
    TestNode root, a, b, fork, x, y, leaf;
    a.parents.push_back(&root);
    b.parents.push_back(&a);
    fork.parents = {&x, &b};
    leaf.parents.push_back(&fork);
    y.parents = {&fork, &a};

    std::vector<StateInfo*> path{&x};
    EXPECT_TRUE(StateInfo::FindPath(&root, &root, path));
    EXPECT_EQ(1u, path.size());
    EXPECT_FALSE(StateInfo::FindPath(nullptr, &root, path));
    EXPECT_FALSE(StateInfo::FindPath(&root, nullptr, path));

    path.clear();
    EXPECT_TRUE(StateInfo::FindPath(&root, &b, path));
    EXPECT_TRUE(path.empty());

    // The first parent (x) leads nowhere; the second (b) does.
    path.clear();
    // Only nodes with several parents add an entry, namely the parent chosen: leaf, b and a have
    // one parent each, so fork's choice of b is all that is recorded.
    EXPECT_TRUE(StateInfo::FindPath(&root, &leaf, path));
    ASSERT_EQ(1u, path.size());
    EXPECT_EQ(&b, path[0]);

    // Two forks: the choice nearest the ancestor comes first.
    path.clear();
    // Parents are tried in order, so y goes through fork although its second parent, a, is nearer
    // to root.
    EXPECT_TRUE(StateInfo::FindPath(&root, &y, path));
    ASSERT_EQ(2u, path.size());
    EXPECT_EQ(&b, path[0]);
    EXPECT_EQ(&fork, path[1]);

    // A failed search must leave the caller's path as it was, here with its one entry.
    path = {&a};
    EXPECT_FALSE(StateInfo::FindPath(&root, &x, path));
    EXPECT_FALSE(StateInfo::FindPath(&leaf, &root, path));
    EXPECT_EQ(1u, path.size());
}

} // namespace
