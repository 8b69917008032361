// Loading schedule and zones documents into the zones of the facade.
#include "schedule/Schedule.h"

#include <new>
#include <vector>

#include "gsoapgenerated/soapH.h"
#include "gsoapgenerated/soapStub.h"
#include "gsoapgenerated/soap_cs.h"
#include "schedule/Helper.h"
#include "schedule/Properties.h"
#include "schedule/QorDate.h"
#include "schedule/ScheduleState.h"

namespace CommonSchedule {

namespace {

// One "ns3:Zone" or "ns3:Interrupt" element of a zones document: its zone
// id (un-escaped; none for an interrupt without one), its text, and the
// document read from a non-empty text with the context that owns its
// elements until a load takes both over.
struct Entry
{
    bool named;
    std::string id;
    const std::string* text;
    ns2__ScheduleType* root;
    soap* context;
};

void Release(std::vector<Entry>& entries)
{
    for (Entry& entry : entries)
        ScheduleState::DeleteGSoapObjects(entry.root, entry.context);
}

// Reads every non-empty text; on a refusal every document read so far is
// released and the reader's error number comes back.
int Read(std::vector<Entry>& entries)
{
    for (Entry& entry : entries) {
        if (entry.text->empty())
            continue;
        const int code = ScheduleState::ReadScheduleText(*entry.text, entry.root, entry.context);
        if (code != 0) {
            Release(entries);
            return code;
        }
    }
    return 0;
}

// The zone ids of the map that no entry names, in ascending order.
std::vector<std::string> NotNamed(const Schedule::ZoneMap& zones, const std::vector<Entry>& entries)
{
    std::vector<std::string> ids;
    for (const auto& zone : zones) {
        bool named = false;
        for (const Entry& entry : entries)
            named = named || (entry.named && entry.id == zone.first);
        if (!named)
            ids.push_back(zone.first);
    }
    return ids;
}

// The zones upgrade escaped every entity reference once more for the
// nested documents; attribute values of the zones document itself come out
// of the reader with that extra level, which this takes off again.
void Unescape(std::string& text)
{
    ReplaceAll(text, "&amp;", "&");
    ReplaceAll(text, "&quot;", "\"");
    ReplaceAll(text, "&apos;", "'");
    ReplaceAll(text, "&lt;", "<");
    ReplaceAll(text, "&gt;", ">");
}

} // namespace

int Schedule::UpdateSchedule(const std::string& text, bool forced, tm* time)
{
    if (IsZoneSchedule(text))
        return UpdateZonedSchedule(text, forced, time, 0);
    return UpdateSchedule(text, forced, time, "/");
}

int Schedule::UpdateSchedule(const std::string& text, bool forced, tm* time, std::string zone)
{
    return UpdateSchedule(text, forced, time, zone, nullptr, nullptr);
}

int Schedule::UpdateSchedule(const std::string& text, bool forced, tm* time, std::string zone, ns2__ScheduleType* root,
                             soap* context)
{
    auto entry = zoneStates.find(zone);
    if (entry == zoneStates.end() || entry->second == nullptr) {
        ScheduleState* state = new (std::nothrow) ScheduleState(false);
        if (state == nullptr) {
            ScheduleState::DeleteGSoapObjects(root, context);
            return SOAP_EOM;
        }
        state->id = zone;
        const int code = state->UpdateSchedule(text, forced, time, root, context);
        if (code != 0) {
            // A document handed in is taken over only by a load that succeeds.
            ScheduleState::DeleteGSoapObjects(root, context);
            delete state;
            return code;
        }
        zoneStates[zone] = state;
        UpdateProperties(state);
        return 0;
    }
    ScheduleState* state = entry->second;
    if (text.empty()) {
        ScheduleState::DeleteGSoapObjects(root, context);
        return ClearSchedule(zone, time);
    }
    const int code = state->UpdateSchedule(text, forced, time, root, context);
    if (code != 0) {
        ScheduleState::DeleteGSoapObjects(root, context);
        return code;
    }
    UpdateProperties(state);
    return 0;
}

int Schedule::UpdateZonedSchedule(const std::string& text, bool forced, tm* time, int nesting)
{
    // Reading: nothing in the engine changes until every zone text has read.
    soap* zonesContext = soap_cs_new();
    if (zonesContext == nullptr)
        return SOAP_EOM;
    ktwb_finish_init(zonesContext);
    ns3__ZonesType* zones = new (std::nothrow) ns3__ZonesType();
    int code = zones != nullptr ? Deserialize_ZonedSchedule(zonesContext, text, zones) : SOAP_EOM;
    if (code != 0) {
        DeleteGSoapObjects(zones, zonesContext);
        return code;
    }
    if (zones->ns2__Properties != nullptr)
        for (ns2__NameValuePairType* pair : zones->ns2__Properties->ns2__Property)
            if (pair != nullptr) {
                Unescape(pair->name);
                Unescape(pair->value);
            }
    std::vector<Entry> zoneEntries;
    for (ns3__ZoneType* zone : zones->ns3__Zone)
        if (zone != nullptr) {
            Unescape(zone->id);
            zoneEntries.push_back(Entry{true, zone->id, &zone->__item, nullptr, nullptr});
        }
    code = Read(zoneEntries);
    if (code != 0) {
        DeleteGSoapObjects(zones, zonesContext);
        return code;
    }

    QorDate earliest(false);
    earliest.SetMaxDate();
    int result = 0;
    // Hands an entry's document to a load with the caller's time; the
    // earliest next change and the last failure are kept.
    auto apply = [&](Entry& entry, bool interrupt) {
        tm copy = CopyOfTime(time);
        const int loaded = interrupt ? UpdateInterruptSchedule(text, forced, &copy, entry.id, entry.root, entry.context)
                                     : UpdateSchedule(*entry.text, forced, &copy, entry.id, entry.root, entry.context);
        entry.root = nullptr;
        entry.context = nullptr;
        if (loaded != 0)
            result = loaded;
        KeepEarlier(earliest, &copy);
    };
    std::vector<std::string> emptyZones;
    for (Entry& entry : zoneEntries) {
        if (entry.text->empty())
            emptyZones.push_back(entry.id);
        else
            apply(entry, false);
    }
    if (zones->allZonesIncluded)
        for (const std::string& id : NotNamed(zoneStates, zoneEntries))
            DeleteSchedule(id);

    if (zones->propertiesVersion != nullptr && *zones->propertiesVersion != propertiesChangeFlag &&
        zones->ns2__Properties != nullptr) {
        if (Properties* table = GetProperties()) {
            table->SetGSoap(zones->ns2__Properties);
            propertiesChangeFlag = *zones->propertiesVersion;
        }
    }
    if (zones->interruptScheduleVersion != nullptr && *zones->interruptScheduleVersion != interruptScheduleChangeFlag)
        interruptScheduleChangeFlag = *zones->interruptScheduleVersion;

    std::vector<Entry> interrupts;
    for (ns3__InterruptType* interrupt : zones->ns3__Interrupt)
        if (interrupt != nullptr) {
            if (interrupt->zoneId != nullptr)
                Unescape(*interrupt->zoneId);
            interrupts.push_back(Entry{interrupt->zoneId != nullptr,
                                       interrupt->zoneId != nullptr ? *interrupt->zoneId : std::string(),
                                       &interrupt->__item, nullptr, nullptr});
        }
    code = Read(interrupts);
    if (code != 0) {
        DeleteGSoapObjects(zones, zonesContext);
        return code;
    }
    for (Entry& entry : interrupts) {
        if (!entry.named)
            // No zone to pre-empt: passed over.
            ScheduleState::DeleteGSoapObjects(entry.root, entry.context);
        else if (entry.text->empty())
            DeleteInterruptSchedule(entry.id);
        else
            apply(entry, true);
    }
    if (zones->allZonesIncluded)
        for (const std::string& id : NotNamed(zoneStates, interrupts))
            DeleteInterruptSchedule(id);

    if (zones->ns3__FileUpdates != nullptr && !zones->ns3__FileUpdates->__item.empty()) {
        const std::string& updates = zones->ns3__FileUpdates->__item;
        // A zones document inside a zones document is loaded; one more level
        // down it is not.
        if (nesting == 0 || !IsZoneSchedule(updates)) {
            tm copy = CopyOfTime(time);
            UpdateInterruptSchedule(updates, false, &copy, nesting + 1);
            KeepEarlier(earliest, &copy);
        }
    }

    for (const std::string& id : emptyZones) {
        tm copy = CopyOfTime(time);
        ClearSchedule(id, &copy);
    }

    DeleteGSoapObjects(zones, zonesContext);
    QorDate::CopyTM(time, earliest.GetTmDate());
    return result;
}

} // namespace CommonSchedule
