/*
 * Keeps a document's name/value pairs in a sorted map, filled from the parsed element or copied
 * from another table, and answers lookups by position or by name. Positions follow the sorted
 * order, so a newly added name shifts those behind it.
 */
#include "schedule/Properties.h"

#include <iterator>

#include "gsoapgenerated/soapStub.h"

namespace CommonSchedule {

Properties::Properties()
{
}

Properties::~Properties()
{
}

void Properties::SetGSoap(ns2__PropertiesType* element)
{
    if (element == nullptr)
        return;
    m_table.clear();
    for (const ns2__NameValuePairType* entry : element->ns2__Property) {
        if (entry != nullptr)
            m_table[entry->name] = entry->value;
    }
}

void Properties::SetProperties(Properties* other)
{
    if (other == nullptr || other == this)
        return;
    m_table = other->m_table;
}

int Properties::GetSize()
{
    return static_cast<int>(m_table.size());
}

std::string Properties::GetPropertyName(int index)
{
    if (index < 0 || index >= GetSize())
        return std::string();
    // Map iterators only step, so a lookup by position walks from the beginning.
    return std::next(m_table.begin(), index)->first;
}

std::string Properties::GetProperty(int index)
{
    if (index < 0 || index >= GetSize())
        return std::string();
    return std::next(m_table.begin(), index)->second;
}

std::string Properties::GetProperty(std::string name)
{
    // Because operator[] inserts, this lookup can raise GetSize; Find leaves the table alone.
    return m_table[name];
}

Properties::Table::const_iterator Properties::Find(const std::string& name) const
{
    return m_table.find(name);
}

Properties::Table::const_iterator Properties::End() const
{
    return m_table.end();
}

} // namespace CommonSchedule
