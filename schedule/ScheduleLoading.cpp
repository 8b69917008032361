// Reading schedule and alert documents, and applying a schedule document
// to a schedule state: build, drop as unchanged, merge or rebuild.
#include "schedule/ScheduleState.h"

#include <cstring>
#include <vector>

#include "gsoapgenerated/SoapNamespaces.h"
#include "gsoapgenerated/soapH.h"
#include "gsoapgenerated/soapStub.h"
#include "gsoapgenerated/soap_cs.h"
#include "schedule/CommTimeoutNotifier.h"
#include "schedule/Helper.h"
#include "schedule/InputNotifier.h"
#include "schedule/ListState.h"
#include "schedule/Properties.h"
#include "schedule/QorDate.h"
#include "schedule/RunItems.h"
#include "schedule/TimeNotifier.h"

namespace CommonSchedule {

namespace {

// UpgradeSchedule replaces these and UpgradeOf searches for the same ones; both use this one list
// so that they agree on which texts need rewriting.
const char* const g_olderScheduleUris[] = {SOAP_CS_NS_SCHEDULE_1_0, SOAP_CS_NS_SCHEDULE_1_1,
                                           SOAP_CS_NS_SCHEDULE_1_2, SOAP_CS_NS_SCHEDULE_1_3};

// Only the four characters XML counts as white space; isspace would also accept form feed and
// vertical tab.
bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether the start tag from `begin` to its closing '>' (or the end of the
// text) declares a default namespace ("xmlns" then '=' after blanks).
bool DeclaresDefaultNamespace(const std::string& text, size_t begin)
{
    size_t end = text.find('>', begin);
    if (end == std::string::npos)
        end = text.size();
    for (size_t at = text.find("xmlns", begin); at != std::string::npos && at < end;
         at = text.find("xmlns", at + 5)) {
        // A blank must stand before the name, which rules out a longer name that merely ends in
        // xmlns.
        if (at == 0 || !IsXmlBlank(text[at - 1]))
            continue;
        size_t next = at + 5;
        while (next < end && IsXmlBlank(text[next]))
            ++next;
        // A prefixed declaration does not count: in xmlns:a="x" the character after the name is a
        // colon, so the search goes on.
        if (next < end && text[next] == '=')
            return true;
    }
    return false;
}

// Runs the reader's steps in their required order and stops at the first failure, returning the
// context's error number. The source only has to live until this returns.
template <class Root>
int ReadDocument(soap_cs* context, soap_cs_text_source& source, Root* root, const char* tag, const char* type)
{
    context->imode |= SOAP_XML_STRICT;
    soap_cs_read_text(context, source);
    if (soap_cs_begin_recv(context) != SOAP_OK)
        return context->error;
    root->soap_cs_default(context);
    root->soap_cs_get(context, tag, type);
    // The outcome is taken from the context, since the return value of soap_cs_get is not kept.
    if (context->error != SOAP_OK)
        return context->error;
    soap_cs_end_recv(context);
    return context->error;
}

// What UpgradeSchedule does to a text: nothing, only the default namespace
// put in after the first "<Schedule " (at `*at`), or more.
enum class Upgrade
{
    kNone,
    kNamespace,
    kRewrite
};

// Decides without changing the text what UpgradeSchedule would do to it, so the two must be
// changed together. An older namespace found anywhere decides for the rewrite, a text naming only
// the newest is left alone, and one naming neither gets the namespace in its root tag. The caller
// may use `at` only with kNamespace.
Upgrade UpgradeOf(const std::string& text, size_t* at)
{
    // Every schedule namespace, older or newest, begins with this.
    static const std::string base = SOAP_CS_NAMESPACE_HOST "/schemas/schedule/";
    bool newest = false;
    for (size_t pos = text.find(base); pos != std::string::npos; pos = text.find(base, pos + 1)) {
        // The newest namespace is only noted, because an older one further on still calls for the
        // rewrite.
        if (text.compare(pos, sizeof SOAP_CS_NS_SCHEDULE - 1, SOAP_CS_NS_SCHEDULE) == 0) {
            newest = true;
            continue;
        }
        for (const char* uri : g_olderScheduleUris)
            if (text.compare(pos, std::strlen(uri), uri) == 0)
                return Upgrade::kRewrite;
    }
    if (newest)
        return Upgrade::kNone;
    // The trailing blank keeps out longer tag names such as "<ScheduleType". It is also stepped
    // over: with the tag at offset 0, `at` becomes 10, where the first attribute begins.
    static const char root[] = "<Schedule ";
    *at = text.find(root);
    if (*at == std::string::npos)
        return Upgrade::kNone;
    *at += sizeof root - 1;
    return Upgrade::kNamespace;
}

// Gathers the elements in document order for both kinds of top level: selector 1 is a vector of
// time blocks, selector 2 a counted array of run items. With another selector the result is empty.
// Entries are not checked for null here, so users have to do it.
std::vector<gSoapToStateInfo*> TopLevelElements(ns2__ScheduleType* root)
{
    std::vector<gSoapToStateInfo*> elements;
    if (root->__union_ScheduleType == 1) {
        if (root->union_ScheduleType.ns2__AdTimeBlock != nullptr)
            for (ns2__AdTimeBlockType* block : *root->union_ScheduleType.ns2__AdTimeBlock)
                elements.push_back(block);
    } else if (root->__union_ScheduleType == 2) {
        const ___ns2__union_ScheduleType_& run = root->union_ScheduleType.__union_ScheduleType_;
        for (int k = 0; k < run.__size_union_ScheduleType_; ++k)
            elements.push_back(RunItemElement(run.__union_ScheduleType_[k].__union_ScheduleType_,
                                              run.__union_ScheduleType_[k].union_ScheduleType_));
    }
    return elements;
}

// One matching pair is enough. Name and value are compared exactly, so "Clear" would not count.
bool AsksForClear(ns2__ScheduleType* root)
{
    for (ns2__NameValuePairType* pair : root->ns2__Meta)
        if (pair != nullptr && pair->name == "ScheduleUpdateMergeOption" && pair->value == "clear")
            return true;
    return false;
}

} // namespace

void ScheduleState::UpgradeSchedule(std::string* text)
{
    if (text == nullptr)
        return;
    for (const char* uri : g_olderScheduleUris)
        ReplaceAll(*text, uri, SOAP_CS_NS_SCHEDULE);
    // Tested after the replacement, so a namespace just rewritten is seen too and the root tag
    // does not get a second xmlns.
    if (text->find(SOAP_CS_NS_SCHEDULE) != std::string::npos)
        return;
    ReplaceFirst(*text, "<Schedule ", "<Schedule xmlns=\"" SOAP_CS_NS_SCHEDULE "\" ");
}

// Makes one of two changes at most: an old namespace is replaced wherever it occurs, otherwise the
// newest is added to the first root tag if that has no default namespace yet.
void ScheduleState::UpgradeAlertSchedule(std::string* text)
{
    if (text == nullptr)
        return;
    if (text->find(SOAP_CS_NS_ALERTSCHEDULE_1_0) != std::string::npos) {
        ReplaceAll(*text, SOAP_CS_NS_ALERTSCHEDULE_1_0, SOAP_CS_NS_ALERTSCHEDULE);
        return;
    }
    static const std::string root = "<GetAlertsResponse";
    const size_t at = text->find(root);
    // A second default namespace would make the document unreadable.
    if (at == std::string::npos || DeclaresDefaultNamespace(*text, at + root.size()))
        return;
    // The inserted text brings its own leading blank, because the tag may be closed straight after
    // its name, as in "<GetAlertsResponse>".
    text->insert(at + root.size(), " xmlns=\"" SOAP_CS_NS_ALERTSCHEDULE "\"");
}

int ScheduleState::Deserialize_Schedule(soap* context, const std::string& text, ns2__ScheduleType* root)
{
    // The text is read as the upgrade would leave it, copied only when
    // more than the default namespace changes.
    static const char kNamespace[] = "xmlns=\"" SOAP_CS_NS_SCHEDULE "\" ";
    size_t at = 0;
    switch (UpgradeOf(text, &at)) {
    case Upgrade::kNone: {
        soap_cs_text_source source(text.data(), text.size());
        return ReadDocument(context, source, root, "ns2:Schedule", "ns2:ScheduleType");
    }
    case Upgrade::kNamespace: {
        // The source presents the text with kNamespace placed at `at`; the blank at its end parts
        // it from the attribute that follows.
        soap_cs_text_source source(text.data(), text.size(), at, kNamespace, sizeof kNamespace - 1);
        return ReadDocument(context, source, root, "ns2:Schedule", "ns2:ScheduleType");
    }
    case Upgrade::kRewrite:
        break;
    }
    std::string upgraded = text;
    UpgradeSchedule(&upgraded);
    soap_cs_text_source source(upgraded.data(), upgraded.size());
    return ReadDocument(context, source, root, "ns2:Schedule", "ns2:ScheduleType");
}

int ScheduleState::Deserialize_Alert(soap* context, const std::string& text, ns4__GetAlertsResponseType* root)
{
    std::string upgraded = text;
    UpgradeAlertSchedule(&upgraded);
    soap_cs_text_source source(upgraded.data(), upgraded.size());
    return ReadDocument(context, source, root, "ns4:GetAlertsResponse", "ns4:GetAlertsResponseType");
}

// A failed read releases the partly filled document with its context and nulls both, so the caller
// has something to release only after 0.
int ScheduleState::ReadScheduleText(const std::string& text, ns2__ScheduleType*& root, soap*& context)
{
    root = nullptr;
    context = soap_cs_new();
    if (context == nullptr)
        return SOAP_EOM;
    ktwb_finish_init(context);
    root = new ns2__ScheduleType();
    const int result = Deserialize_Schedule(context, text, root);
    if (result != 0)
        DeleteGSoapObjects(root, context);
    return result;
}

// The text is read before anything is reset, so one that cannot be read leaves the loaded schedule
// as it was, even when `forced`.
int ScheduleState::UpdateSchedule(const std::string& text, bool forced, tm* now)
{
    ns2__ScheduleType* root = nullptr;
    soap* context = nullptr;
    const int result = ReadScheduleText(text, root, context);
    if (result != 0)
        return result;
    return UpdateSchedule(text, forced, now, root, context);
}

// With nothing loaded, or after `forced` has emptied the state, the document becomes the base of a
// new tree. Otherwise an equal schedule flag drops it, a clear request starts again as forced, and
// anything else is merged. After 0 the caller must not touch `root` or `context`, which have been
// either kept or freed.
int ScheduleState::UpdateSchedule(const std::string& text, bool forced, tm* now, ns2__ScheduleType* root,
                                  soap* context)
{
    // The other overload comes back only with both pointers set, so the two cannot call each other
    // endlessly.
    if (root == nullptr || context == nullptr)
        return UpdateSchedule(text, forced, now);
    if (forced) {
        // The tree goes top-down before the elements it is bound to.
        DeleteStateObjects(document);
        DeleteGSoapObjects(document, soapContext);
        // The notifiers are replaced once the nodes are gone. The property table, the time range
        // and the interrupt schedule are kept.
        delete timeNotifier;
        delete inputNotifier;
        delete commTimeoutNotifier;
        inputNotifier = new (std::nothrow) OptimizationStructures::InputNotifier();
        timeNotifier = new (std::nothrow) OptimizationStructures::TimeNotifier();
        commTimeoutNotifier = new (std::nothrow) OptimizationStructures::CommTimeoutNotifier();
        soapContext = nullptr;
        rotationStart = 0;
        queryNumber = 0;
        rotationIndex = 0;
        playFiles.clear();
        exclusiveActivations.clear();
        listMap.clear();
    }
    // Tested after the reset, so a forced call with an empty text leaves the state emptied, and
    // `root` and `context` stay with the caller.
    if (text.empty())
        return -1;
    const bool loaded = soapContext != nullptr;
    timeNotifier->UpdateTime(now);
    if (!loaded) {
        // The document is set before InitializeChildren, which builds from it. The clock is moved
        // once more afterwards, when the new nodes exist.
        soapContext = context;
        document = root;
        InitializeChildren();
        if (Properties* table = GetProperties())
            table->SetGSoap(root->ns2__Properties);
        QorDate::CopyTM(now, timeNotifier->GetCurrentTime());
        timeNotifier->UpdateTime(now);
        UpdateScheduleTimeRange();
        return 0;
    }

    QorDate::CopyTM(now, timeNotifier->GetCurrentTime());
    const int newPcf = GetPropertiesChangeFlag(root);
    // Properties have a change flag of their own and are applied even when the schedule proves
    // unchanged: with pcf going from 3 to 4 and equal scf, the table is updated and the document
    // is then dropped. A missing flag reads as 0 and updates nothing here.
    if (newPcf > 0 && newPcf != GetPropertiesChangeFlag()) {
        if (Properties* table = GetProperties())
            table->SetGSoap(root->ns2__Properties);
        // The field belongs to the loaded document, so its memory comes from that document's
        // context and not from the new one, which may be freed just below.
        if (document->pcf == nullptr)
            document->pcf = static_cast<int32_t*>(soap_cs_malloc(soapContext, sizeof(int32_t)));
        // Recorded so that the next document with the same flag does not apply the properties
        // again.
        if (document->pcf != nullptr)
            *document->pcf = newPcf;
    }
    // Any difference counts as a change, a lower value too. Two documents without the flag both
    // read as 0 and so count as unchanged.
    if (GetScheduleChangeFlag(root) == GetScheduleChangeFlag()) {
        DeleteGSoapObjects(root, context);
        timeNotifier->UpdateTime(now);
        return 0;
    }
    // Reached only when the schedule flags differ, so a clear request in an unchanged document has
    // no effect.
    if (AsksForClear(root)) {
        QorDate::CopyTM(now, timeNotifier->GetCurrentTime());
        // The document already read is handed on. The forced pass nulls soapContext and so ends in
        // the build branch, without coming back here.
        return UpdateSchedule(text, true, now, root, context);
    }

    Merge(root);
    // Whatever is still bound to the old document goes top-down before its
    // elements are released: the old default and anything the merge left.
    DeleteStateObjects(document);
    DeleteSoapStruct(soapContext);
    // The document object is not freed with its context, so the pointer is kept for the delete
    // below.
    ns2__ScheduleType* old = document;
    soapContext = context;
    document = root;
    // Gives nodes to the elements that the merge left without one, and enters the exclusive
    // activations that Merge withdrew.
    InitializeChildren();
    delete old;
    QorDate::CopyTM(now, timeNotifier->GetCurrentTime());
    timeNotifier->UpdateTime(now);
    UpdateScheduleTimeRange();
    return 0;
}

// Hands the old nodes on to matching elements of the new document and deletes those without a
// match. New top-level elements get no node here and the exclusive activations stay withdrawn, so
// InitializeChildren has to follow on the new document.
int ScheduleState::Merge(ns2__ScheduleType* next)
{
    if (next == nullptr || document == nullptr)
        return 0;
    RegisterExclusiveActivations(true);
    // Unknown list ids get their nodes in a pass of their own before any branch is merged, so the
    // merge does not depend on the order of the lists.
    if (next->ns2__Lists != nullptr) {
        for (ns2__ListType* list : next->ns2__Lists->ns2__List)
            if (list != nullptr && GetList(list->lid) == nullptr)
                new ListState(list, this);
        for (ns2__ListType* list : next->ns2__Lists->ns2__List)
            if (list != nullptr)
                if (ListState* node = GetList(list->lid))
                    node->MergeBranch(list);
    }
    if (document->ns2__Lists != nullptr)
        for (ns2__ListType* list : document->ns2__Lists->ns2__List)
            DeleteBoundNode(list, this);

    const std::vector<gSoapToStateInfo*> before = TopLevelElements(document);
    const int selector = next->__union_ScheduleType;
    // Time blocks and run items are not matched with each other: when the kind changes, the old
    // top-level nodes all go and the level is built anew.
    if (selector != document->__union_ScheduleType) {
        for (gSoapToStateInfo* element : before)
            DeleteBoundNode(element, this);
        return 0;
    }
    if (selector != 1 && selector != 2)
        return 1;
    // Leading elements that have lost their node are skipped for good. With A, B, C in both
    // documents, B finds A's place empty and moves `start` to 1, and C moves it to 2, so an
    // unchanged order needs no repeated search.
    size_t start = 0;
    for (gSoapToStateInfo* element : TopLevelElements(next)) {
        if (element == nullptr)
            continue;
        for (size_t j = start; j < before.size(); ++j) {
            StateInfo* node = before[j] != nullptr ? before[j]->GetStateInfo() : nullptr;
            if (node == nullptr) {
                if (j == start)
                    ++start;
                continue;
            }
            // A node with an id is compared through MatchID, where only the result 2 counts; one
            // without is compared through MatchBranch.
            if (node->HasId() ? node->MatchID(element) == 2 : node->MatchBranch(element)) {
                // MergeBranch has to take the node off its old element. Otherwise the node could
                // be matched twice, and the loop at the end would delete it.
                node->MergeBranch(element, this);
                break;
            }
        }
    }
    for (size_t j = start; j < before.size(); ++j)
        DeleteBoundNode(before[j], this);
    return 1;
}

} // namespace CommonSchedule
