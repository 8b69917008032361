// Creation by type number and by xsi:type, registration, deletion in both
// teardown orders, copies, and allocation failure of every creator.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BindingTestSupport.h"

namespace {

// What a registration made by number must look like.
struct Creatable
{
    // The type number given to soap_cs_instantiate, which the new registration must carry too. For
    // an element it differs from the class number: 134 makes an object whose soap_cs_type() is 14.
    int number;
    int classNumber;  // soap_cs_type() of the object, 0 for values and records
    bool hasSoap;     // the object carries its context
    size_t size;      // storage size of one object
    int (*typeOf)(void*);
    soap_cs* (*soapOf)(void*);
};

template <class T>
int TypeOf(void* p)
{
    return static_cast<T*>(p)->soap_cs_type();
}

template <class T>
soap_cs* SoapOf(void* p)
{
    return static_cast<T*>(p)->soap;
}

// CLASS and ELEMENT expand alike; the two names only tell the rows apart. Since the class number
// comes from T and not from n, CLASS(14, ns2__ScheduleType) and ELEMENT(134, ns2__ScheduleType)
// expect the same soap_cs_type() under different registration numbers.
#define CLASS(n, T) {n, SOAP_CS_TYPE_##T, true, sizeof(T), &TypeOf<T>, &SoapOf<T>}
#define ELEMENT(n, T) {n, SOAP_CS_TYPE_##T, true, sizeof(T), &TypeOf<T>, &SoapOf<T>}
#define ITEM(n, T) {n, n, false, sizeof(T), &TypeOf<T>, nullptr}
#define PLAIN(n, T) {n, 0, false, sizeof(T), nullptr, nullptr}

// Three tests walk this table: creation, the state tree going first, and allocation failure. A new
// row for a class bound to state nodes also needs a BOUND case and a place in the ranges of
// BindNodes, and raises the expected count of 44.
const Creatable kCreatables[] = {
    PLAIN(7, std::string), PLAIN(8, std::string), PLAIN(9, std::string), PLAIN(10, std::string),
    PLAIN(11, std::string),
    CLASS(12, ns2__ScheduleBaseType), CLASS(13, ns2__MinHoldTimeType), CLASS(14, ns2__ScheduleType),
    CLASS(15, ns2__PropertiesType), CLASS(16, ns2__NameValuePairType), CLASS(17, ns2__ListsType),
    CLASS(18, ns2__ListType), CLASS(19, ns2__BlankType), CLASS(20, ns2__ActivationBaseType),
    CLASS(21, ns2__FrequencyType), CLASS(22, ns2__CommTimeoutType), CLASS(23, ns2__InputType),
    CLASS(24, ns2__TimeSpanType), CLASS(25, ns2__TimeBlockType), CLASS(26, ns2__SlotType),
    CLASS(27, ns2__SubSlotType), CLASS(28, ns2__AdTimeBlockType), CLASS(29, ns2__PlayFileType),
    CLASS(30, ns2__DimmingType), CLASS(31, ns2__ListRefType), CLASS(32, ns2__VideoInputType),
    CLASS(33, ns2__AudioInputType), CLASS(34, ns2__StopFileType), CLASS(35, ns2__DeleteFileType),
    CLASS(36, ns2__OutputType), CLASS(37, ns2__EventType), CLASS(38, ns3__ZoneType),
    CLASS(39, ns3__InterruptType), CLASS(40, ns3__FileUpdatesType), CLASS(41, ns3__ZonesType),
    CLASS(42, ns4__pltType), CLASS(43, ns4__altType), CLASS(44, ns4__GetAlertsResponseType),
    PLAIN(55, std::string), PLAIN(56, std::string), PLAIN(58, std::string), PLAIN(59, std::string),
    PLAIN(62, std::vector<ns2__NameValuePairType*>), PLAIN(68, std::vector<ns3__ZoneType*>),
    PLAIN(70, std::vector<ns3__InterruptType*>), PLAIN(79, std::vector<ns4__altType*>),
    PLAIN(81, std::vector<ns4__pltType*>), PLAIN(83, std::vector<ns2__AdTimeBlockType*>),
    PLAIN(85, ___ns2__union_ScheduleType_), ITEM(86, __ns2__union_ScheduleType_),
    PLAIN(99, std::vector<ns2__ListType*>), ITEM(100, __ns2__ListType_sequence),
    ITEM(112, __ns2__ActivationBaseType_sequence), PLAIN(118, std::vector<ns2__SubSlotType*>),
    PLAIN(120, std::vector<ns2__SlotType*>),
    ELEMENT(134, ns2__ScheduleType), ELEMENT(135, ns2__PropertiesType), ELEMENT(136, ns2__NameValuePairType),
    ELEMENT(137, ns2__NameValuePairType), ELEMENT(138, ns2__ListsType), ELEMENT(139, ns2__ListType),
    ELEMENT(140, ns2__BlankType), ELEMENT(141, ns2__FrequencyType), ELEMENT(142, ns2__CommTimeoutType),
    ELEMENT(143, ns2__InputType), ELEMENT(144, ns2__TimeSpanType), ELEMENT(145, ns2__TimeBlockType),
    ELEMENT(146, ns2__SlotType), ELEMENT(147, ns2__SubSlotType), ELEMENT(148, ns2__AdTimeBlockType),
    ELEMENT(149, ns2__ActivationBaseType), ELEMENT(150, ns2__PlayFileType), ELEMENT(151, ns2__DimmingType),
    ELEMENT(152, ns2__ListRefType), ELEMENT(153, ns2__VideoInputType), ELEMENT(154, ns2__AudioInputType),
    ELEMENT(155, ns2__StopFileType), ELEMENT(156, ns2__DeleteFileType), ELEMENT(157, ns2__OutputType),
    ELEMENT(158, ns3__ZonesType), ELEMENT(159, ns4__pltType), ELEMENT(160, ns4__altType),
    ELEMENT(161, ns4__GetAlertsResponseType),
    PLAIN(166, __ns1__GetZonedSchedule),
};

// Binds a counting node to every registered object of a bound class (every
// class derived from ns2__ScheduleBaseType and their elements); the count.
int BindNodes(soap_cs* ctx)
{
    int bound = 0;
    // Only registered objects are reached, and of an array registration only the first element,
    // since the node goes to cp->ptr.
    for (soap_cs_clist* cp = ctx->clist; cp != nullptr; cp = cp->next)
    {
        // Numbers 12 to 37 less three leave 23 classes, 134 to 157 less three leave 21 elements.
        // The six left out are the hold time, property and name-value types, which get no node
        // here.
        if ((cp->type >= 12 && cp->type <= 37 && cp->type != 13 && cp->type != 15 && cp->type != 16) ||
            (cp->type >= 134 && cp->type <= 157 && cp->type != 135 && cp->type != 136 && cp->type != 137))
        {
            // Every bound class derives from ns2__ScheduleBaseType; go through
            // the registered type to reach the base.
            gSoapToStateInfo* element = nullptr;
            // The void pointer must first become the exact registered class; the assignment then
            // converts it to the gSoapToStateInfo base. Casting cp->ptr straight to that base
            // would skip any offset between the two.
            switch (cp->type)
            {
#define BOUND(n, T)                                            \
    case n:                                                    \
        element = static_cast<T*>(cp->ptr);                    \
        break;
                BOUND(12, ns2__ScheduleBaseType) BOUND(14, ns2__ScheduleType) BOUND(17, ns2__ListsType)
                BOUND(18, ns2__ListType) BOUND(19, ns2__BlankType) BOUND(20, ns2__ActivationBaseType)
                BOUND(21, ns2__FrequencyType) BOUND(22, ns2__CommTimeoutType) BOUND(23, ns2__InputType)
                BOUND(24, ns2__TimeSpanType) BOUND(25, ns2__TimeBlockType) BOUND(26, ns2__SlotType)
                BOUND(27, ns2__SubSlotType) BOUND(28, ns2__AdTimeBlockType) BOUND(29, ns2__PlayFileType)
                BOUND(30, ns2__DimmingType) BOUND(31, ns2__ListRefType) BOUND(32, ns2__VideoInputType)
                BOUND(33, ns2__AudioInputType) BOUND(34, ns2__StopFileType) BOUND(35, ns2__DeleteFileType)
                BOUND(36, ns2__OutputType) BOUND(37, ns2__EventType) BOUND(134, ns2__ScheduleType)
                BOUND(138, ns2__ListsType) BOUND(139, ns2__ListType) BOUND(140, ns2__BlankType)
                BOUND(141, ns2__FrequencyType) BOUND(142, ns2__CommTimeoutType) BOUND(143, ns2__InputType)
                BOUND(144, ns2__TimeSpanType) BOUND(145, ns2__TimeBlockType) BOUND(146, ns2__SlotType)
                BOUND(147, ns2__SubSlotType) BOUND(148, ns2__AdTimeBlockType) BOUND(149, ns2__ActivationBaseType)
                BOUND(150, ns2__PlayFileType) BOUND(151, ns2__DimmingType) BOUND(152, ns2__ListRefType)
                BOUND(153, ns2__VideoInputType) BOUND(154, ns2__AudioInputType) BOUND(155, ns2__StopFileType)
                BOUND(156, ns2__DeleteFileType) BOUND(157, ns2__OutputType)
#undef BOUND
            }
            EXPECT_NE(element, nullptr) << cp->type;
            if (element == nullptr)
                continue;
            // The node binds itself to the element in its constructor, and deleting the element
            // later deletes the node, so the pointer is not kept here.
            new CountingNode(element);
            ++bound;
        }
    }
    return bound;
}

class BindingLifecycle : public ::testing::Test
{
protected:
    // The tallies are static and shared by the tests, so they are cleared before any node exists.
    // The fatal assertion keeps the test body from running without a context.
    void SetUp() override
    {
        CountingNode::Reset();
        ctx = NewContextWithPrefixes();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        // A test that releases the context itself sets ctx to null, which avoids a second release.
        if (ctx != nullptr)
            ReleaseContext(ctx);
        EXPECT_EQ(CountingNode::s_badDeletes, 0);
    }
    soap_cs* ctx = nullptr;
};

TEST_F(BindingLifecycle, EveryCreatableNumberMakesAndRegistersItsType)
{
    // The context is not emptied between rows, so at the end its list holds a registration for
    // each row for BindNodes to walk.
    for (const Creatable& c : kCreatables)
    {
        SCOPED_TRACE(c.number);
        size_t size = 0;
        void* p = soap_cs_instantiate(ctx, c.number, nullptr, nullptr, &size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(ctx->error, SOAP_OK);
        ASSERT_NE(ctx->clist, nullptr);
        EXPECT_EQ(ctx->clist->ptr, p);
        EXPECT_EQ(ctx->clist->type, c.number);
        // A negative size marks a single object; an array registers its element count instead, as
        // ArraysAreConstructedGivenTheContextAndDeletedWhole expects with 3.
        EXPECT_LT(ctx->clist->size, 0);
        EXPECT_EQ(size, c.size);
        if (c.typeOf != nullptr)
        {
            EXPECT_EQ(c.typeOf(p), c.classNumber);
        }
        if (c.soapOf != nullptr)
        {
            EXPECT_EQ(c.soapOf(p), ctx);
        }
    }
    // Bind a node to every bound object; deleting the context deletes them.
    const int bound = BindNodes(ctx);
    EXPECT_EQ(bound, 44);  // 23 bound classes, 21 of their elements
    soap_cs_delete(ctx, nullptr);
    EXPECT_EQ(ctx->clist, nullptr);
    // The deleter knows an object only by its registration; equal counts show that it took each
    // pointer for the right class and ran its destructor.
    EXPECT_EQ(CountingNode::s_deleted, bound);
    EXPECT_TRUE(CountingNode::s_live.empty());
    soap_cs_delete(ctx, nullptr);  // a second pass deletes nothing
    EXPECT_EQ(CountingNode::s_deleted, bound);
}

TEST_F(BindingLifecycle, EveryBoundClassSurvivesTheStateTreeGoingFirst)
{
    for (const Creatable& c : kCreatables)
        ASSERT_NE(soap_cs_instantiate(ctx, c.number, nullptr, nullptr, nullptr), nullptr) << c.number;
    const int bound = BindNodes(ctx);
    EXPECT_EQ(bound, 44);
    // The engine deletes its nodes first; each clears its element's back-link.
    const std::set<CountingNode*> nodes = CountingNode::s_live;
    // The loop runs over a copy, because each node's destructor erases itself from s_live and
    // would invalidate an iterator into it.
    for (CountingNode* n : nodes)
    {
        // Fetched before the deletion, as the node cannot be asked afterwards. The element itself
        // lives on in the context.
        gSoapToStateInfo* element = n->GetSoapObject();
        delete n;
        EXPECT_EQ(element->GetStateInfo(), nullptr);
    }
    soap_cs_delete(ctx, nullptr);
    EXPECT_EQ(CountingNode::s_deleted, bound);
}

TEST_F(BindingLifecycle, ArraysAreConstructedGivenTheContextAndDeletedWhole)
{
    size_t size = 0;
    // A count of 0 or more asks for an array, a negative one for a single object; size reports the
    // bytes of the whole array.
    ns2__PlayFileType* files = soap_cs_instantiate_ns2__PlayFileType(ctx, 3, nullptr, nullptr, &size);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(size, 3 * sizeof(ns2__PlayFileType));
    EXPECT_EQ(ctx->clist->size, 3);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(files[i].soap, ctx);
        EXPECT_EQ(files[i].soap_cs_type(), 29);
        new CountingNode(&files[i]);
    }
    std::string* strings = soap_cs_instantiate_ns2__idType(ctx, 2, nullptr, nullptr, &size);
    ASSERT_NE(strings, nullptr);
    // The heap buffer of this text would leak if the deletion destroyed only the first string.
    strings[1] = "a text longer than the short-string buffer of the library";
    EXPECT_EQ(size, 2 * sizeof(std::string));
    __ns2__ListType_sequence* items = soap_cs_instantiate___ns2__ListType_sequence(ctx, 4, nullptr, nullptr, nullptr);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items[3].__union_ListType, 0);
    ___ns2__union_ScheduleType_* runs = soap_cs_instantiate____ns2__union_ScheduleType_(ctx, 2, nullptr, nullptr, nullptr);
    ASSERT_NE(runs, nullptr);
    std::vector<ns2__SlotType*>* vectors = soap_cs_instantiate_std__vectorTemplateOfPointerTons2__SlotType(ctx, 2, nullptr, nullptr, nullptr);
    ASSERT_NE(vectors, nullptr);
    vectors[0].push_back(nullptr);
    // An empty array is still a success: a non-null pointer with a reported size of 0.
    ns2__ScheduleType* none = soap_cs_instantiate_ns2__ScheduleType(ctx, 0, nullptr, nullptr, &size);
    EXPECT_NE(none, nullptr);
    EXPECT_EQ(size, 0u);
    soap_cs_delete(ctx, nullptr);
    EXPECT_EQ(CountingNode::s_deleted, 3);
}

TEST_F(BindingLifecycle, NumbersWithoutACreatorMakeNothing)
{
    // The list mixes gaps in kCreatables, such as 45 and 54, with numbers outside its range, such
    // as 200 and -1.
    for (int n : {0, 1, 2, 3, 4, 5, 6, 45, 54, 60, 61, 64, 65, 66, 72, 77, 84, 92, 93, 94, 110, 113, 133, 162, 163,
                  164, 165, 167, 200, -1})
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(soap_cs_instantiate(ctx, n, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(ctx->clist, nullptr);
        // Null together with SOAP_OK means a number without a creator; a creator that runs out of
        // memory also returns null but sets SOAP_EOM.
        EXPECT_EQ(ctx->error, SOAP_OK);
    }
}

// (creator number, xsi:type text, class created, number registered)
struct ByXsiType
{
    int creator;
    const char* type;
    // The class the object really has, as soap_cs_type() tells. It differs from registered only
    // when an element creator makes its own class: 149 without a text makes class 20 under number
    // 149, while 149 with ns2:SubSlotType gives 27 for both.
    int created;
    int registered;
};

// A text takes effect only if it names a class derived from the creator's own; otherwise that own
// class is made, without an error. So ns2:PlayFileType gives 29 from creator 12 or 37, but 20 from
// creator 20.
const ByXsiType kByXsiType[] = {
    {12, "ns2:ScheduleType", 14, 14}, {12, "ns2:ListsType", 17, 17}, {12, "ns2:ListType", 18, 18},
    {12, "ns2:ActivationBaseType", 20, 20}, {12, "ns2:SlotType", 26, 26}, {12, "ns2:AdTimeBlockType", 28, 28},
    {12, "ns2:EventType", 37, 37}, {12, "ns2:BlankType", 19, 19}, {12, "ns2:FrequencyType", 21, 21},
    {12, "ns2:InputType", 23, 23}, {12, "ns2:TimeSpanType", 24, 24}, {12, "ns2:TimeBlockType", 25, 25},
    {12, "ns2:PlayFileType", 29, 29}, {12, "ns2:DimmingType", 30, 30}, {12, "ns2:ListRefType", 31, 31},
    {12, "ns2:VideoInputType", 32, 32}, {12, "ns2:AudioInputType", 33, 33}, {12, "ns2:StopFileType", 34, 34},
    {12, "ns2:DeleteFileType", 35, 35}, {12, "ns2:OutputType", 36, 36}, {12, "ns2:CommTimeoutType", 22, 22},
    {12, "ns2:SubSlotType", 27, 27},
    // the base itself, classes outside the list, no text, an empty text
    {12, "ns2:ScheduleBaseType", 12, 12}, {12, "ns2:MinHoldTimeType", 12, 12},
    {12, "ns2:NameValuePairType", 12, 12}, {12, "ns2:PropertiesType", 12, 12}, {12, nullptr, 12, 12},
    {12, "", 12, 12},
    // any prefix bound to the schedule namespace; not another namespace
    {12, "sched:SubSlotType", 27, 27}, {12, "old:SubSlotType", 12, 12},
    {20, "ns2:FrequencyType", 21, 21}, {20, "ns2:InputType", 23, 23}, {20, "ns2:TimeSpanType", 24, 24},
    {20, "ns2:TimeBlockType", 25, 25}, {20, "ns2:CommTimeoutType", 22, 22}, {20, "ns2:SubSlotType", 27, 27},
    {20, "ns2:PlayFileType", 20, 20}, {20, "ns2:ListType", 20, 20}, {20, "ns2:ActivationBaseType", 20, 20},
    {20, nullptr, 20, 20},
    {149, "ns2:SubSlotType", 27, 27}, {149, "ns2:CommTimeoutType", 22, 22}, {149, nullptr, 20, 149},
    {149, "ns2:ActivationBaseType", 20, 149},
    {37, "ns2:BlankType", 19, 19}, {37, "ns2:PlayFileType", 29, 29}, {37, "ns2:DimmingType", 30, 30},
    {37, "ns2:ListRefType", 31, 31}, {37, "ns2:VideoInputType", 32, 32}, {37, "ns2:AudioInputType", 33, 33},
    {37, "ns2:StopFileType", 34, 34}, {37, "ns2:DeleteFileType", 35, 35}, {37, "ns2:OutputType", 36, 36},
    {37, "ns2:EventType", 37, 37}, {37, "ns2:FrequencyType", 37, 37}, {37, nullptr, 37, 37},
    {21, "ns2:CommTimeoutType", 22, 22}, {21, "ns2:FrequencyType", 21, 21}, {21, "ns2:InputType", 21, 21},
    {141, "ns2:CommTimeoutType", 22, 22}, {141, nullptr, 21, 141},
    {24, "ns2:SubSlotType", 27, 27}, {24, "ns2:TimeSpanType", 24, 24},
    {144, "ns2:SubSlotType", 27, 27}, {144, nullptr, 24, 144},
    // creators of classes without derived classes ignore the text
    {22, "ns2:SubSlotType", 22, 22}, {29, "ns2:BlankType", 29, 29}, {19, "ns2:PlayFileType", 19, 19},
    {23, "ns2:SubSlotType", 23, 23}, {150, "ns2:BlankType", 29, 150}, {142, "ns2:FrequencyType", 22, 142},
};

TEST_F(BindingLifecycle, PolymorphicCreatorsFollowTheXsiType)
{
    for (const ByXsiType& row : kByXsiType)
    {
        // row.type is null in some rows, and appending a null char pointer to a std::string is
        // undefined, hence the substitute text.
        SCOPED_TRACE(std::to_string(row.creator) + " " + (row.type ? row.type : "(null)"));
        void* p = soap_cs_instantiate(ctx, row.creator, row.type, nullptr, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(ctx->error, SOAP_OK);
        EXPECT_EQ(ctx->clist->type, row.registered);
        EXPECT_EQ(ctx->clist->ptr, p);
        // The registration's number names the object's real class.
        gSoapToStateInfo* element = nullptr;
        // The cases must cover each number in the table's registered column; one without a case
        // leaves element null, and the assertion below ends the test.
        switch (row.registered)
        {
        case 12: element = static_cast<ns2__ScheduleBaseType*>(p); break;
        case 14: element = static_cast<ns2__ScheduleType*>(p); break;
        case 17: element = static_cast<ns2__ListsType*>(p); break;
        case 18: element = static_cast<ns2__ListType*>(p); break;
        case 19: element = static_cast<ns2__BlankType*>(p); break;
        case 20: case 149: element = static_cast<ns2__ActivationBaseType*>(p); break;
        case 21: case 141: element = static_cast<ns2__FrequencyType*>(p); break;
        case 22: case 142: element = static_cast<ns2__CommTimeoutType*>(p); break;
        case 23: element = static_cast<ns2__InputType*>(p); break;
        case 24: case 144: element = static_cast<ns2__TimeSpanType*>(p); break;
        case 25: element = static_cast<ns2__TimeBlockType*>(p); break;
        case 26: element = static_cast<ns2__SlotType*>(p); break;
        case 27: element = static_cast<ns2__SubSlotType*>(p); break;
        case 28: element = static_cast<ns2__AdTimeBlockType*>(p); break;
        case 29: case 150: element = static_cast<ns2__PlayFileType*>(p); break;
        case 30: element = static_cast<ns2__DimmingType*>(p); break;
        case 31: element = static_cast<ns2__ListRefType*>(p); break;
        case 32: element = static_cast<ns2__VideoInputType*>(p); break;
        case 33: element = static_cast<ns2__AudioInputType*>(p); break;
        case 34: element = static_cast<ns2__StopFileType*>(p); break;
        case 35: element = static_cast<ns2__DeleteFileType*>(p); break;
        case 36: element = static_cast<ns2__OutputType*>(p); break;
        case 37: element = static_cast<ns2__EventType*>(p); break;
        }
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->soap_cs_type(), row.created);
        EXPECT_EQ(static_cast<ns2__ScheduleBaseType*>(element)->soap, ctx);
        new CountingNode(element);
    }
    const int n = static_cast<int>(sizeof(kByXsiType) / sizeof(kByXsiType[0]));
    // Released here and not in TearDown, because the count below needs the objects gone; the null
    // tells TearDown that nothing is left to do.
    ReleaseContext(ctx);
    ctx = nullptr;
    EXPECT_EQ(CountingNode::s_deleted, n);
}

TEST_F(BindingLifecycle, ANamedCreatorTakesTheTypeTextToo)
{
    ns2__ScheduleBaseType* a = soap_cs_instantiate_ns2__ScheduleBaseType(ctx, -1, "ns2:PlayFileType", nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->soap_cs_type(), 29);
    EXPECT_EQ(ctx->clist->type, 29);
    ns2__ActivationBaseType* d = soap_cs_new_ns2__ActivationBaseType(ctx);
    EXPECT_EQ(d->soap_cs_type(), 20);
    ns2__ActivationBaseType* e = soap_cs_instantiate__ns2__Default(ctx, -1, "ns2:SubSlotType", nullptr, nullptr);
    EXPECT_EQ(e->soap_cs_type(), 27);
    EXPECT_EQ(e->soap, ctx);
    // Deleting one registration deletes that object only.
    soap_cs_delete_ns2__ActivationBaseType(ctx, d);
    // New registrations go to the front, so the list was e, d, a; taking d out of the middle must
    // join e to a.
    EXPECT_EQ(ctx->clist->ptr, e);
    EXPECT_EQ(ctx->clist->next->ptr, a);
    EXPECT_EQ(ctx->clist->next->next, nullptr);
}

TEST_F(BindingLifecycle, ConstructorsLeaveMembersEmptyAndDefaultsFillThem)
{
    // Masks are 0 after construction; only the defaults before reading give
    // them every day and month.
    ns2__TimeSpanType span;
    // Objects on the stack, registered with no context: their destructors run when the test body
    // ends, before TearDown releases ctx.
    ns2__TimeBlockType block;
    ns2__AdTimeBlockType ad;
    ns2__SubSlotType sub;
    for (uint32_t mask : {span.dow, span.dom, span.moy, block.dow, block.dom, block.moy, ad.dow, ad.dom, ad.moy,
                          sub.dow, sub.dom, sub.moy})
        EXPECT_EQ(mask, 0u);
    EXPECT_EQ(span.tp, nullptr);
    EXPECT_EQ(sub.tp, nullptr);
    EXPECT_EQ(span.soap, nullptr);
    EXPECT_EQ(span.__size_ActivationBaseType_sequence, 0);
    EXPECT_EQ(span.__ActivationBaseType_sequence, nullptr);
    EXPECT_EQ(span.GetStateInfo(), nullptr);
    ns2__ScheduleType root;
    EXPECT_EQ(root.__union_ScheduleType, 0);
    EXPECT_EQ(root.ns2__Lists, nullptr);
    EXPECT_EQ(root.scf, nullptr);
    __ns2__ActivationBaseType_sequence item;
    EXPECT_EQ(item.__union_ActivationBaseType, 0);
    ns4__altType alt;
    EXPECT_EQ(alt.df, _ns4__altType_df__False);
    EXPECT_EQ(alt.apm, 0);
    EXPECT_EQ(alt.ri, nullptr);
    ns3__ZonesType zones;
    EXPECT_FALSE(zones.allZonesIncluded);
    EXPECT_EQ(zones.soap, nullptr);

    span.soap_cs_default(ctx);
    sub.soap_cs_default(ctx);
    // 127 is 7 set bits, 2147483647 is 31 and 4095 is 12: a bit for each weekday, day of the month
    // and month.
    EXPECT_EQ(span.dow, 127u);
    EXPECT_EQ(span.dom, 2147483647u);
    EXPECT_EQ(span.moy, 4095u);
    EXPECT_EQ(sub.moy, 4095u);
    EXPECT_EQ(span.soap, ctx);

    // The defaults of this library's own classes
    ns2__EventType event;
    std::string id = "x";
    // The members get values first, so that the defaults are seen to clear them. eid points to a
    // string on the stack, so the defaults may only drop the pointer and must not delete the
    // string.
    event.eid = &id;
    event.ns2__Meta.push_back(nullptr);
    event.soap_cs_default(ctx);
    EXPECT_EQ(event.eid, nullptr);
    EXPECT_TRUE(event.ns2__Meta.empty());
    EXPECT_EQ(event.soap, ctx);
    ns3__InterruptType interrupt;
    interrupt.__item = "text";
    interrupt.zoneId = &id;
    interrupt.soap_cs_default(ctx);
    EXPECT_TRUE(interrupt.__item.empty());
    EXPECT_EQ(interrupt.zoneId, nullptr);
    ns2__MinHoldTimeType hold;
    hold.dur = "PT1S";
    hold.soap_cs_default(ctx);
    EXPECT_TRUE(hold.dur.empty());
    EXPECT_EQ(hold.soap, ctx);
}

TEST_F(BindingLifecycle, UnknownRegistrationsAreLeftAlone)
{
    // Number 5 has no creator, as NumbersWithoutACreatorMakeNothing shows, so the registration is
    // made by hand to see what deletion does with such a number.
    soap_cs_clist* cp = soap_cs_link(ctx, 5, -1, soap_cs_fdelete);
    ASSERT_NE(cp, nullptr);
    char* text = soap_cs_strdup(ctx, "qname");
    // The text is context memory, which goes with the context's other memory; the deleter has no
    // object to destroy and only reports SOAP_ERR.
    cp->ptr = text;
    EXPECT_EQ(soap_cs_fdelete(ctx, cp), SOAP_ERR);
    // A registration whose object could not be made deletes nothing.
    soap_cs_clist* empty = soap_cs_link(ctx, 29, -1, soap_cs_fdelete);
    // ptr is still null here, and a known number with a null pointer counts as deleted, so a
    // creator that failed halfway does not disturb the teardown.
    EXPECT_EQ(soap_cs_fdelete(ctx, empty), SOAP_OK);
    soap_cs_delete(ctx, nullptr);
    EXPECT_EQ(ctx->clist, nullptr);
}

// A small document as the reading leaves it: the root held by the engine,
// every other object registered in the context, state nodes on all.
struct Document
{
    // Made with plain new and not registered, so ReleaseContext leaves it and the test must delete
    // it itself.
    ns2__ScheduleType* root = nullptr;
    // In the order root, lists, list, span, file, default; DisposedNodesSurviveTheirElements picks
    // the list by index 2.
    std::vector<gSoapToStateInfo*> elements;

    void Build(soap_cs* ctx)
    {
        root = new ns2__ScheduleType;
        root->soap_cs_default(ctx);
        ns2__ListsType* lists = soap_cs_new_ns2__ListsType(ctx);
        ns2__ListType* list = soap_cs_new_ns2__ListType(ctx);
        lists->ns2__List.push_back(list);
        root->ns2__Lists = lists;
        ns2__TimeSpanType* span = soap_cs_instantiate_ns2__TimeSpanType(ctx, -1, "ns2:SubSlotType", nullptr, nullptr);
        // The play file hangs on no other object of the tree; only its registration in the context
        // leads to it.
        ns2__PlayFileType* file = soap_cs_new_ns2__PlayFileType(ctx);
        file->dur = soap_cs_new_std__string(ctx);
        *file->dur = "PT10S";
        ns2__ActivationBaseType* dflt = soap_cs_instantiate__ns2__Default(ctx, -1, "ns2:FrequencyType", nullptr, nullptr);
        root->ns2__Default = dflt;
        __ns2__union_ScheduleType_* items = soap_cs_new___ns2__union_ScheduleType_(ctx, 1);
        items[0].__union_ScheduleType_ = 4;
        items[0].union_ScheduleType_.ns2__TimeSpan = span;
        // 2 selects the run of items, whose length of 1 must match the array allocated above.
        root->__union_ScheduleType = 2;
        root->union_ScheduleType.__union_ScheduleType_.__size_union_ScheduleType_ = 1;
        root->union_ScheduleType.__union_ScheduleType_.__union_ScheduleType_ = items;
        elements = {root, lists, list, span, file, dflt};
        for (gSoapToStateInfo* e : elements)
            new CountingNode(e);
    }
};

TEST_F(BindingLifecycle, TeardownContextFirstDeletesEveryNodeOnce)
{
    Document doc;
    doc.Build(ctx);
    ReleaseContext(ctx);
    ctx = nullptr;
    EXPECT_EQ(CountingNode::s_deleted, 5);  // every registered object's node
    EXPECT_EQ(doc.root->GetStateInfo() != nullptr, true);
    // Its pointers to the lists and items refer to objects already released, so the destructor may
    // delete the root's node but must not follow them.
    delete doc.root;
    EXPECT_EQ(CountingNode::s_deleted, 6);
    EXPECT_TRUE(CountingNode::s_live.empty());
}

TEST_F(BindingLifecycle, TeardownStateTreeFirstDeletesEveryNodeOnce)
{
    Document doc;
    doc.Build(ctx);
    // The engine deletes its nodes; each clears its element's back-link.
    std::set<CountingNode*> nodes = CountingNode::s_live;
    for (CountingNode* n : nodes)
        delete n;
    for (gSoapToStateInfo* e : doc.elements)
        EXPECT_EQ(e->GetStateInfo(), nullptr);
    delete doc.root;
    ReleaseContext(ctx);
    ctx = nullptr;
    // The count stays at the six deletions of the loop: with empty back-links neither the root nor
    // the context deletes a node again.
    EXPECT_EQ(CountingNode::s_deleted, 6);
    EXPECT_TRUE(CountingNode::s_live.empty());
}

TEST_F(BindingLifecycle, DisposedNodesSurviveTheirElements)
{
    Document doc;
    doc.Build(ctx);
    CountingNode* kept = static_cast<CountingNode*>(doc.elements[2]->GetStateInfo());
    // Dispose cuts the link to the element without destroying the node, which from here on belongs
    // to the test.
    kept->Dispose(nullptr);
    EXPECT_EQ(doc.elements[2]->GetStateInfo(), nullptr);
    ReleaseContext(ctx);
    ctx = nullptr;
    delete doc.root;
    // Four nodes went with the remaining registered elements and one with the root; the detached
    // list node is the sixth, deleted by hand below.
    EXPECT_EQ(CountingNode::s_deleted, 5);
    EXPECT_EQ(CountingNode::s_live.count(kept), 1u);
    delete kept;
    EXPECT_EQ(CountingNode::s_deleted, 6);
}

TEST_F(BindingLifecycle, PlayFileDeletesOnlyTheValuesItOwns)
{
    // Values of the context stay with the context; values the engine stored
    // itself go with the object.
    ns2__PlayFileType* file = new ns2__PlayFileType;
    EXPECT_FALSE(file->ownsEdt || file->ownsFh || file->ownsFs || file->ownsMle || file->ownsDur || file->ownsTn ||
                 file->ownsTdir || file->ownsTdur);
    file->ownsDur = true;
    file->ownsFs = true;
    file->ownsTn = true;  // a flag without a value deletes nothing
    file->soap_cs_default(ctx);  // defaults leave the flags alone
    EXPECT_TRUE(file->ownsDur && file->ownsFs && file->ownsTn);
    // fh and mle keep their flags false, so the destructor leaves them; deleting them there would
    // make the release of the context delete them a second time.
    file->fh = soap_cs_new_std__string(ctx);
    file->mle = soap_cs_new_std__string(ctx);
    // dur and fs come from plain new with their flags set, so only the play file's destructor
    // frees them.
    file->dur = new std::string("PT20S");
    file->fs = new uint32_t(1234);
    delete file;
    // the context's strings are still intact and are released with it
    ReleaseContext(ctx);
    ctx = nullptr;
}

TEST_F(BindingLifecycle, CopiesKeepTheTargetsBindingAndFlags)
{
    ns2__PlayFileType* source = soap_cs_new_ns2__PlayFileType(ctx);
    source->fid = 77;
    source->ufn = "clip.avi";
    source->dur = soap_cs_new_std__string(ctx);
    *source->dur = "PT5S";
    source->ownsDur = true;  // not copied
    new CountingNode(source);

    ns2__PlayFileType target;
    target.edt = new std::string("2026-01-01T00:00:00");
    target.ownsEdt = true;  // owned value is released, not leaked or kept
    CountingNode* node = new CountingNode(&target);
    soap_cs_finsert(ctx, 29, 29, &target, 0, source, nullptr);
    EXPECT_EQ(target.fid, 77u);
    EXPECT_EQ(target.ufn, "clip.avi");
    // The copy is shallow: both objects now point to one string, which the context owns. If the
    // flag had come along too, the target would delete that string.
    EXPECT_EQ(target.dur, source->dur);
    EXPECT_EQ(target.edt, nullptr);
    EXPECT_FALSE(target.ownsDur);
    EXPECT_FALSE(target.ownsEdt);
    EXPECT_EQ(target.soap, ctx);
    // Had the source's back-link been copied, both objects would lead to one node and delete it
    // twice, and the target's own node would be lost.
    EXPECT_EQ(target.GetStateInfo(), node);
    // Cleared before TearDown destroys the source, which would otherwise delete a string that the
    // context deletes as well.
    source->ownsDur = false;

    ns2__SubSlotType sub;
    ns2__SubSlotType from;
    int tp = 5;
    from.tp = &tp;
    from.exp = 3;
    from.dow = 1;
    // The base's tp and the derived class's tp are separate members; giving them different values
    // shows that the copy does not mix them up.
    static_cast<ns2__TimeSpanType&>(from).tp = nullptr;
    soap_cs_copy_ns2__SubSlotType(ctx, 27, 27, &sub, 0, &from, 0);
    EXPECT_EQ(sub.tp, &tp);
    EXPECT_EQ(static_cast<ns2__TimeSpanType&>(sub).tp, nullptr);
    EXPECT_EQ(sub.exp, 3);
    EXPECT_EQ(sub.dow, 1u);

    std::string s;
    const std::string t = "text";
    soap_cs_finsert(ctx, 59, 59, &s, 0, &t, nullptr);
    EXPECT_EQ(s, "text");

    // a slot of a vector goes to the container fix-up
    std::vector<ns2__SlotType*> slots(2, nullptr);
    ns2__SlotType slot;
    ns2__SlotType* cell = &slot;
    // The numbers differ: 26 is the slot class, 120 the vector of pointers to it. The call stores
    // the address of slot, read through cell, at index 1 and leaves index 0 alone.
    soap_cs_finsert(ctx, 26, 120, &slots, 1, &cell, nullptr);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], &slot);
}

// Makes one object (n < 0) or an array of n of a creatable number.
void* Make(soap_cs* ctx, int number, int n)
{
    if (n < 0)
        return soap_cs_instantiate(ctx, number, nullptr, nullptr, nullptr);
    // Arrays go through the typed creators, as soap_cs_instantiate is given no count. A number
    // without a case returns null with no error set, so each number listed for arrays in
    // EveryCreatorFailsCleanlyWhenMemoryRunsOut needs one here.
    switch (number)
    {
    case 7: return soap_cs_new_std__string(ctx, n);
    case 27: return soap_cs_new_ns2__SubSlotType(ctx, n);
    case 29: return soap_cs_new_ns2__PlayFileType(ctx, n);
    case 62: return soap_cs_new_std__vectorTemplateOfPointerTons2__NameValuePairType(ctx, n);
    case 85: return soap_cs_new____ns2__union_ScheduleType_(ctx, n);
    case 112: return soap_cs_new___ns2__ActivationBaseType_sequence(ctx, n);
    case 161: return soap_cs_new__ns4__GetAlertsResponse(ctx, n);
    case 166: return soap_cs_new___ns1__GetZonedSchedule(ctx, n);
    default: return nullptr;
    }
}

TEST_F(BindingLifecycle, EveryCreatorFailsCleanlyWhenMemoryRunsOut)
{
    // Each creator with the k-th allocation failing for k = 1, 2, ...: it
    // either succeeds or fails with SOAP_EOM and null; the context releases
    // what was made, and nothing leaks (LSan).
    std::vector<std::pair<int, int>> cases;
    for (const Creatable& c : kCreatables)
        cases.push_back({c.number, -1});
    for (int number : {7, 27, 29, 62, 85, 112, 161, 166})
        cases.push_back({number, 3});
    for (const auto& cs : cases)
    {
        SCOPED_TRACE(std::to_string(cs.first) + " n=" + std::to_string(cs.second));
        int k = 1;
        // k grows until the creator succeeds. One that allocates twice fails at k = 1 and 2 and
        // succeeds at 3 with made = 2. The limit of 10 stops the search for a creator that keeps
        // failing.
        for (;; k++)
        {
            ASSERT_LT(k, 10);
            ctx->error = SOAP_OK;
            // Armed only around Make, so that the test's own allocations, such as those of a
            // failure message, are neither counted nor made to fail.
            ArmAllocationFailure(k);
            void* p = Make(ctx, cs.first, cs.second);
            // Read before disarming, because arming with 0 also clears the count.
            const int made = AllocationsSinceArmed();
            ArmAllocationFailure(0);
            if (p != nullptr)
            {
                EXPECT_EQ(ctx->error, SOAP_OK);
                // made has to stay below k; otherwise the armed failure did happen and the creator
                // returned an object in spite of it.
                EXPECT_LT(made, k);
                break;
            }
            EXPECT_EQ(ctx->error, SOAP_EOM) << "k=" << k;
        }
        EXPECT_GE(k, 3);  // the registration and the object both fail cleanly
        // Clears what this case and its failed rounds left in the context, so that the next case
        // starts with an empty one.
        soap_cs_delete(ctx, nullptr);
        soap_cs_end(ctx);
    }
    // Creation by xsi:type fails the same way for the derived class.
    for (int k = 1; k <= 2; k++)
    {
        ctx->error = SOAP_OK;
        // The two rounds fail the registration and the object in turn. When memory runs out the
        // creator must not fall back to the base class: the result is null both times.
        ArmAllocationFailure(k);
        void* p = soap_cs_instantiate(ctx, 12, "ns2:SubSlotType", nullptr, nullptr);
        ArmAllocationFailure(0);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(ctx->error, SOAP_EOM);
    }
}

}  // namespace
