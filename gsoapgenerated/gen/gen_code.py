"""Code of fw_gsoapgenerated: class members, creators, deletion, copies,
get wrappers and the writer side.  Called by gen_binding.py."""
from model import *  # noqa: F401,F403
from gen_binding import (BANNER, T, TN, ctype, vec_name, vec_ctype, VALUE_PTRS, DEFAULTS_READERS)

HEAD = BANNER + '\n#include "gsoapgenerated/soapC_support.h"\n'


def P(o, *lines):
    o.extend(lines)


# --------------------------------------------------------------- helpers
def attrs_of(name, element=False):
    """Attributes in writer order: own first, then each base."""
    out = []
    for c in chain(name):
        for m in c['members']:
            if m[0] == 'attr':
                out.append(m)
    if element and name == 'ns2__PlayFileType':
        # the element writer sets "eid" between "tp" and "tn"
        eid = [m for m in out if m[1] == 'eid'][0]
        out.remove(eid)
        i = [m[1] for m in out].index('tp')
        out.insert(i + 1, eid)
    return out


def children_write_order(name):
    out = []
    for c in reversed(chain(name)):
        for m in c['members']:
            if m[0] in ('vec', 'ptr', 'run', 'choice'):
                out.append(m)
    return out


def children_mark_order(name):
    out = []
    for c in chain(name):
        for m in c['members']:
            if m[0] in ('vec', 'ptr', 'run', 'choice'):
                out.append(m)
    return out


def set_attr(m, obj='a'):
    _, name, vt, req, xml = m
    kind = VALUE[vt][5]
    if kind == 'str':
        if req:
            return 'if (!%s->%s.empty())\n        soap_cs_set_attr(soap, "%s", %s->%s.c_str());' % (obj, name, xml, obj, name)
        return 'if (%s->%s != nullptr)\n        soap_cs_set_attr(soap, "%s", %s->%s->c_str());' % (obj, name, xml, obj, name)
    conv = to_s(vt)
    if req:
        return 'soap_cs_set_attr(soap, "%s", %s(soap, %s->%s));' % (xml, conv, obj, name)
    return 'if (%s->%s != nullptr)\n        soap_cs_set_attr(soap, "%s", %s(soap, *%s->%s));' % (obj, name, xml, conv, obj, name)


def write_child(m, obj='a'):
    k = m[0]
    if k == 'vec':
        return 'soap_cs_out_%s(soap, "%s", -1, &%s->%s, "%s");' % (vec_name(m[2]), m[3], obj, m[1], CLASSES[m[2]]['schema'])
    if k == 'ptr':
        return 'soap_cs_out_PointerTo%s(soap, "%s", -1, &%s->%s, "%s");' % (m[2], m[3], obj, m[1], m[4])
    if k == 'run':
        o = m[1]
        return ('if (%s->__%s_sequence != nullptr)\n'
                '        for (int i = 0; i < %s->__size_%s_sequence; i++)\n'
                '            %s->__%s_sequence[i].soap_cs_out(soap, "-%s-sequence", -1, "-ns2:%s-sequence");'
                % (obj, o, obj, o, obj, o, o, o))
    if k == 'choice':
        return 'soap_cs_out__ns2__union_ScheduleType(soap, %s->__union_ScheduleType, &%s->union_ScheduleType);' % (obj, obj)
    raise KeyError(k)


def mark_child(m, obj='this'):
    k = m[0]
    if k == 'vec':
        return 'soap_cs_serialize_%s(soap, &%s->%s);' % (vec_name(m[2]), obj, m[1])
    if k == 'ptr':
        return 'soap_cs_serialize_PointerTo%s(soap, &%s->%s);' % (m[2], obj, m[1])
    if k == 'run':
        o = m[1]
        return ('if (%s->__%s_sequence != nullptr)\n'
                '        for (int i = 0; i < %s->__size_%s_sequence; i++)\n'
                '            %s->__%s_sequence[i].soap_cs_serialize(soap);' % (obj, o, obj, o, obj, o))
    if k == 'choice':
        return 'soap_cs_serialize__ns2__union_ScheduleType(soap, %s->__union_ScheduleType, &%s->union_ScheduleType);' % (obj, obj)
    raise KeyError(k)


def has_text(name):
    return any(m[0] == 'text' for m in CLASSES[name]['members'])


def data_members(name):
    """Names of every data member in declaration order (base first), for copies."""
    out = []
    for c in reversed(chain(name)):
        for m in c['members']:
            k = m[0]
            if k == 'attr' or k in ('ptr', 'vec', 'text'):
                # the own "tp" of a sub-slot hides the time span's
                if k == 'attr' and c['name'] != name and any(
                        mm[0] == 'attr' and mm[1] == m[1] for cc in chain(name)
                        if chain(name).index(cc) < chain(name).index(c) for mm in cc['members']):
                    out.append('%s::%s' % (c['name'], m[1]))
                else:
                    out.append(m[1])
            elif k == 'run':
                out.append('__size_%s_sequence' % m[1])
                out.append('__%s_sequence' % m[1])
            elif k == 'choice':
                out.append('__union_ScheduleType')
                out.append('union_ScheduleType')
        if c['soap'] and (not c['bound'] or c['name'] == 'ns2__ScheduleBaseType'):
            out.append('soap')
    return out


# ------------------------------------------------------------------ classes
def gen_classes():
    o = [HEAD]
    for n in ORDER:
        c = CLASSES[n]
        num = T(n)
        # constructor
        inits = []
        for cm in c['members']:
            k = cm[0]
            if k == 'attr':
                if not cm[3]:
                    inits.append('%s(nullptr)' % cm[1])
                elif VALUE[cm[2]][5] != 'str':
                    kind = VALUE[cm[2]][5]
                    inits.append('%s(%s)' % (cm[1], 'false' if kind == 'bool' else
                                              ('%s(0)' % cm[2] if kind == 'enum' else '0')))
            elif k == 'ptr':
                inits.append('%s(nullptr)' % cm[1])
            elif k == 'run':
                inits.append('__size_%s_sequence(0)' % cm[1])
                inits.append('__%s_sequence(nullptr)' % cm[1])
            elif k == 'choice':
                inits.append('__union_ScheduleType(0)')
            elif k == 'flag':
                inits.append('%s(false)' % cm[1])
        if c['soap'] and (not c['bound'] or n == 'ns2__ScheduleBaseType'):
            inits.append('soap(nullptr)')
        P(o, '', '%s::%s()%s' % (n, n, (' : ' + ', '.join(inits)) if inits else ''), '{', '}')
        # destructor
        if n == 'ns2__PlayFileType':
            P(o, '', 'ns2__PlayFileType::~ns2__PlayFileType()', '{',
              '    // Values that the engine stored itself; the context owns the others.')
            for cm in c['members']:
                if cm[0] == 'flag':
                    P(o, '    if (%s && %s != nullptr)' % (cm[1], cm[2]), '        delete %s;' % cm[2])
            P(o, '}')
        else:
            P(o, '', '%s::~%s()' % (n, n), '{', '}')
        P(o, '', 'int %s::soap_cs_type() const' % n, '{', '    return %s;' % num, '}')
        # serialize member
        P(o, '', 'void %s::soap_cs_serialize(soap_cs* soap) const' % n, '{')
        if has_text(n):
            P(o, '    soap_cs_embedded(soap, &this->__item, %s);' % T('std__string'))
        else:
            marks = children_mark_order(n)
            if not marks:
                P(o, '    (void)soap;')
            for m in marks:
                P(o, '    ' + mark_child(m))
        P(o, '}')
        P(o, '', 'int %s::soap_cs_put(soap_cs* soap, const char* tag, const char* type) const' % n, '{',
          '    return soapc::put_member(soap, this, tag, type, %s);' % num, '}')
        P(o, '', 'int %s::soap_cs_out(soap_cs* soap, const char* tag, int id, const char* type) const' % n, '{',
          '    return soap_cs_out_%s(soap, tag, id, this, type);' % n, '}')
        P(o, '', 'void* %s::soap_cs_get(soap_cs* soap, const char* tag, const char* type)' % n, '{',
          '    return soap_cs_get_%s(soap, this, tag, type);' % n, '}')
        P(o, '', 'void* %s::soap_cs_in(soap_cs* soap, const char* tag, const char* type)' % n, '{',
          '    return soap_cs_in_%s(soap, tag, this, type);' % n, '}')
    # our soap_cs_default members
    P(o, '', '// Defaults before reading of the classes whose members are not the readers\'.',
      '', 'void ns2__ScheduleBaseType::soap_cs_default(soap_cs* soap)', '{',
      '    this->soap = soap;',
      '    soap_cs_default_std__vectorTemplateOfPointerTons2__NameValuePairType(soap, &this->ns2__Meta);',
      '    this->ns2__Properties = nullptr;', '}',
      '', 'void ns2__MinHoldTimeType::soap_cs_default(soap_cs* soap)', '{',
      '    this->soap = soap;', '    soap_cs_default_xsd__duration(soap, &this->dur);',
      '    this->tp = nullptr;', '}',
      '', 'void ns2__EventType::soap_cs_default(soap_cs* soap)', '{',
      '    this->soap = soap;', '    this->eid = nullptr;',
      '    soap_cs_default_std__vectorTemplateOfPointerTons2__NameValuePairType(soap, &this->ns2__Meta);',
      '    this->ns2__Properties = nullptr;', '}',
      '', 'void ns3__ZoneType::soap_cs_default(soap_cs* soap)', '{',
      '    this->soap = soap;', '    soap_cs_default_std__string(soap, &this->__item);',
      '    soap_cs_default_std__string(soap, &this->id);', '}',
      '', 'void ns3__InterruptType::soap_cs_default(soap_cs* soap)', '{',
      '    this->soap = soap;', '    soap_cs_default_std__string(soap, &this->__item);',
      '    this->zoneId = nullptr;', '}',
      '', 'void ns3__FileUpdatesType::soap_cs_default(soap_cs* soap)', '{',
      '    this->soap = soap;', '    soap_cs_default_std__string(soap, &this->__item);', '}')
    # run items
    for n, r in RUNITEMS.items():
        num = T(n)
        P(o, '', '%s::%s() : %s(0)' % (n, n, r['sel']), '{', '}',
          '', '%s::~%s()' % (n, n), '{', '}',
          '', 'int %s::soap_cs_type() const' % n, '{', '    return %s;' % num, '}',
          '', 'void %s::soap_cs_serialize(soap_cs* soap) const' % n, '{',
          '    soap_cs_serialize_%s(soap, this->%s, &this->%s);' % (r['union'], r['sel'], r['mem']), '}',
          '', 'int %s::soap_cs_put(soap_cs* soap, const char* tag, const char* type) const' % n, '{',
          '    if (this->soap_cs_out(soap, tag, 0, type))', '        return soap->error;',
          '    return SOAP_OK;', '}',
          '', 'int %s::soap_cs_out(soap_cs* soap, const char* tag, int id, const char* type) const' % n, '{',
          '    return soap_cs_out_%s(soap, tag, id, this, type);' % n, '}',
          '', 'void* %s::soap_cs_get(soap_cs* soap, const char* tag, const char* type)' % n, '{',
          '    return soap_cs_get_%s(soap, this, tag, type);' % n, '}',
          '', 'void* %s::soap_cs_in(soap_cs* soap, const char* tag, const char* type)' % n, '{',
          '    return soap_cs_in_%s(soap, tag, this, type);' % n, '}')
    return '\n'.join(o) + '\n'


# ------------------------------------------------------------------ life cycle
def creatables():
    """(number, C++ type, kind, function name) of every creatable number."""
    out = []
    for v in VALUES:
        if v[5] == 'str':
            out.append((v[1], ctype(v[0]), 'str', v[0]))
    for n in ORDER:
        c = CLASSES[n]
        out.append((c['num'], n, 'class', n))
        if c['vec']:
            out.append((c['vec'], vec_ctype(n), 'vec', vec_name(n)))
        for en, num, tag in c['elements']:
            out.append((num, n, 'class', en))
    for n, r in RUNITEMS.items():
        out.append((r['num'], n, 'item', n))
    out.append((85, '___ns2__union_ScheduleType_', 'record', '___ns2__union_ScheduleType_'))
    out.append((166, '__ns1__GetZonedSchedule', 'record', '__ns1__GetZonedSchedule'))
    return sorted(out)


def soap_member(cls):
    return cls in CLASSES and CLASSES[cls]['soap']


def gen_life():
    o = [HEAD]
    for num, t, kind, fname in creatables():
        cls = t
        make = 'create_with_context' if soap_member(cls) else 'create_objects'
        poly = []
        if kind == 'class':
            poly = CLASSES[cls]['poly']
            # global elements share the polymorphic list of their class only
            # for the three elements whose classes have derived classes
            if fname != cls and fname not in ('_ns2__Default', '_ns2__Frequency', '_ns2__TimeSpan'):
                poly = []
        if poly:
            P(o, '', '%s* soap_cs_instantiate_%s(soap_cs* soap, int n, const char* type, const char*, size_t* size)'
              % (t, fname), '{',
              '    soap_cs_clist* cp = soap_cs_link(soap, %d, n, soap_cs_fdelete);' % num,
              '    if (cp == nullptr)', '        return nullptr;',
              '    if (type != nullptr && *type != \'\\0\')', '    {')
            for schema, d in poly:
                P(o, '        if (!soap_cs_match_tag(soap, type, "%s"))' % schema, '        {',
                  '            cp->type = %s;' % T(d),
                  '            return soapc::create_with_context<%s>(soap, cp, n, size);' % d, '        }')
            P(o, '    }', '    return soapc::%s<%s>(soap, cp, n, size);' % (make, t), '}')
        else:
            P(o, '', '%s* soap_cs_instantiate_%s(soap_cs* soap, int n, const char*, const char*, size_t* size)'
              % (t, fname), '{',
              '    return soapc::%s<%s>(soap, %d, n, size);'
              % ('instantiate_with_context' if soap_member(cls) else 'instantiate', t, num), '}')
        P(o, '', '%s* soap_cs_new_%s(soap_cs* soap, int n)' % (t, fname), '{',
          '    return soap_cs_instantiate_%s(soap, n, nullptr, nullptr, nullptr);' % fname, '}',
          '', 'void soap_cs_delete_%s(soap_cs* soap, %s* p)' % (fname, t), '{',
          '    soap_cs_delete(soap, p);', '}')
    # dispatcher
    P(o, '', 'void* soap_cs_instantiate(soap_cs* soap, int t, const char* type, const char* arrayType, size_t* size)',
      '{', '    switch (t)', '    {')
    for num, t, kind, fname in creatables():
        P(o, '    case %d:' % num,
          '        return soap_cs_instantiate_%s(soap, -1, type, arrayType, size);' % fname)
    P(o, '    default:', '        return nullptr;', '    }', '}')
    # fdelete
    P(o, '', 'int soap_cs_fdelete(soap_cs* soap, soap_cs_clist* p)', '{', '    (void)soap;', '    switch (p->type)',
      '    {')
    for num, t, kind, fname in creatables():
        P(o, '    case %d:' % num, '        soapc::delete_entry<%s>(p);' % t, '        break;')
    P(o, '    default:', '        return SOAP_ERR;', '    }', '    return SOAP_OK;', '}')
    # fbase
    P(o, '', '// Whether type t derives from type tt.', 'int soap_cs_fbase(int t, int tt)', '{', '    switch (t)', '    {')
    for n in ORDER:
        bases = [c['num'] for c in chain(n)[1:]]
        if bases:
            P(o, '    case %d:' % CLASSES[n]['num'],
              '        return %s;' % ' || '.join('tt == %d' % b for b in bases))
    P(o, '    default:', '        return 0;', '    }', '}')
    # copies
    copies = []
    for v in VALUES:
        if v[5] == 'str':
            copies.append((v[1], v[0], ctype(v[0]), 'assign'))
    for n in ORDER:
        c = CLASSES[n]
        copies.append((c['num'], n, n, 'class'))
        if c['vec']:
            copies.append((c['vec'], vec_name(n), vec_ctype(n), 'assign'))
        for en, num, tag in c['elements']:
            copies.append((num, en, n, 'element'))
    for n, r in RUNITEMS.items():
        copies.append((r['num'], n, n, 'item'))
    copies.append((85, '___ns2__union_ScheduleType_', '___ns2__union_ScheduleType_', 'assign'))
    copies.append((166, '__ns1__GetZonedSchedule', '__ns1__GetZonedSchedule', 'assign'))
    copies.sort()
    for num, fname, t, kind in copies:
        P(o, '', 'void soap_cs_copy_%s(soap_cs* soap, int st, int tt, void* p, unsigned int len, const void* q, unsigned int n)'
          % fname, '{', '    (void)soap;', '    (void)st;', '    (void)tt;', '    (void)len;', '    (void)n;')
        if kind == 'assign':
            P(o, '    *static_cast<%s*>(p) = *static_cast<const %s*>(q);' % (t, t))
        elif kind == 'element':
            P(o, '    soap_cs_copy_%s(soap, st, tt, p, len, q, n);' % t)
        elif kind == 'item':
            r = RUNITEMS[t]
            P(o, '    %s* d = static_cast<%s*>(p);' % (t, t), '    const %s* s = static_cast<const %s*>(q);' % (t, t),
              '    d->%s = s->%s;' % (r['sel'], r['sel']), '    d->%s = s->%s;' % (r['mem'], r['mem']))
        else:
            P(o, '    %s* d = static_cast<%s*>(p);' % (t, t), '    const %s* s = static_cast<const %s*>(q);' % (t, t))
            if t == 'ns2__PlayFileType':
                P(o, '    // The flags stay the target\'s own; values the target owned go first so',
                  '    // that the destructor never deletes a value of the context.')
                for m in CLASSES[t]['members']:
                    if m[0] == 'flag':
                        P(o, '    if (d->%s)' % m[1], '    {', '        delete d->%s;' % m[2],
                          '        d->%s = nullptr;' % m[2], '        d->%s = false;' % m[1], '    }')
            P(o, '    // The state back-link stays the target\'s own.')
            for mname in data_members(t):
                P(o, '    d->%s = s->%s;' % (mname, mname))
        P(o, '}')
    # finsert
    P(o, '', '// Completes a forward reference: a container slot through the readers\'',
      '// container fix-up, any other target through the copy function of its type.',
      'void soap_cs_finsert(soap_cs* soap, int st, int tt, void* p, size_t index, const void* q, void** x)',
      '{', '    switch (tt)', '    {')
    for vnum in sorted(VECTORS):
        P(o, '    case %d:' % vnum)
    P(o, '        soap_cs_container_insert(soap, st, tt, p, index, q, x);', '        break;')
    for num, fname, t, kind in copies:
        if num in VECTORS:
            continue
        P(o, '    case %d:' % num, '        soap_cs_copy_%s(soap, st, tt, p, 0, q, 0);' % fname, '        break;')
    P(o, '    default:', '        break;', '    }', '}')
    # run-item pointer readers and the wrapper 166
    for n, r in RUNITEMS.items():
        P(o, '', '%s** soap_cs_in_PointerTo%s(soap_cs* soap, const char* tag, %s** a, const char* type)' % (n, n, n),
          '{', '    (void)type;',
          '    if (soap_cs_element_begin_in(soap, tag, 1, nullptr))', '        return nullptr;',
          '    if (a == nullptr)', '    {',
          '        a = static_cast<%s**>(soap_cs_malloc(soap, sizeof(%s*)));' % (n, n),
          '        if (a == nullptr)', '            return nullptr;', '    }',
          '    *a = nullptr;',
          '    if (!soap->null && *soap->href != \'#\')', '    {',
          '        soap_cs_revert(soap);',
          '        *a = soap_cs_instantiate_%s(soap, -1, soap->type, soap->arrayType, nullptr);' % n,
          '        if (*a == nullptr)', '            return nullptr;',
          '        (*a)->soap_cs_default(soap);',
          '        if ((*a)->soap_cs_in(soap, tag, nullptr) == nullptr)', '        {',
          '            *a = nullptr;', '            return nullptr;', '        }', '    }',
          '    else', '    {',
          '        a = static_cast<%s**>(soap_cs_id_lookup(soap, soap->href, reinterpret_cast<void**>(a), %s, sizeof(%s), 0));'
          % (n, T(n), n),
          '        if (soap->body && soap_cs_element_end_in(soap, tag))', '            return nullptr;', '    }',
          '    return a;', '}')
    r = '__ns1__GetZonedSchedule'
    P(o, '', 'void soap_cs_default_%s(soap_cs* soap, %s* a)' % (r, r), '{', '    (void)soap;',
      '    a->ns3__Zones = nullptr;', '    a->ns4__GetAlertsResponse = nullptr;', '}',
      '', '%s* soap_cs_in_%s(soap_cs* soap, const char* tag, %s* a, const char* type)' % (r, r, r), '{',
      '    (void)tag;', '    (void)type;',
      '    a = static_cast<%s*>(soap_cs_id_enter(soap, "", a, %s, sizeof(%s), nullptr, nullptr, soap_cs_instantiate));'
      % (r, T(r), r),
      '    if (a == nullptr)', '        return nullptr;',
      '    soap_cs_default_%s(soap, a);' % r,
      '    bool zones = true;', '    bool alerts = true;',
      '    for (bool first = true;; first = false)', '    {',
      '        soap->error = SOAP_TAG_MISMATCH;',
      '        if (zones && soap_cs_in_PointerTons3__ZonesType(soap, "ns3:Zones", &a->ns3__Zones, "ns3:ZonesType"))',
      '        {', '            zones = false;', '            continue;', '        }',
      '        if (alerts && soap->error == SOAP_TAG_MISMATCH &&',
      '            soap_cs_in_PointerTons4__GetAlertsResponseType(soap, "ns4:GetAlertsResponse", &a->ns4__GetAlertsResponse,',
      '                                                          "ns4:GetAlertsResponseType"))',
      '        {', '            alerts = false;', '            continue;', '        }',
      '        if (soap->error == SOAP_NO_TAG || (!first && soap->error == SOAP_TAG_MISMATCH))', '        {',
      '            soap->error = SOAP_OK;', '            break;', '        }',
      '        if (soap->error)', '            return nullptr;', '    }',
      '    return a;', '}')
    return '\n'.join(o) + '\n'


# ------------------------------------------------------------------ writer
VALUE_OUT_TYPE = {}   # value name -> schema name given by putelement


def value_out(v):
    name, num, ct, schema, ptr, kind = v
    t = ctype(name)
    o = []
    if kind == 'cstr':
        P(o, '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, char* const* a, const char* type)' % name,
          '{', '    return soap_cs_outstring(soap, tag, id, a, type, %d);' % num, '}')
        return o
    P(o, '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, const %s* a, const char* type)' % (name, t), '{')
    if kind == 'str':
        P(o, '    if ((soap->mode & SOAP_C_NILSTRING) && a->empty())',
          '        return soap_cs_element_null(soap, tag, id, type);',
          '    if (soap_cs_element_begin_out(soap, tag, soap_cs_embedded_id(soap, id, a, %d), type) ||' % num,
          '        soap_cs_string_out(soap, a->c_str(), 0) || soap_cs_element_end_out(soap, tag))',
          '        return soap->error;', '    return SOAP_OK;')
    elif kind in ('bool', 'enum'):
        P(o, '    soap_cs_element_begin_out(soap, tag, soap_cs_embedded_id(soap, id, a, %d), type);' % num,
          '    soap_cs_send(soap, soap_cs_%s2s(soap, *a));' % name,
          '    return soap_cs_element_end_out(soap, tag);')
    elif name in NUM_WRITER:
        P(o, '    return %s(soap, tag, id, a, type, %d);' % (NUM_WRITER[name], num))
    else:
        P(o, '    return soap_cs_outunsignedLong(soap, tag, id, a, type, %d);' % num)
    P(o, '}')
    return o


def gen_out_values():
    o = [HEAD, '']
    for en, vals in ENUMS.items():
        P(o, 'static const soap_cs_code_map soap_cs_codes_%s[] = {' % en)
        for code, text in vals:
            P(o, '    {%d, "%s"},' % (code, text))
        P(o, '    {0, nullptr},', '};', '')
    P(o, 'static const soap_cs_code_map soap_cs_codes_bool[] = {', '    {0, "false"},', '    {1, "true"},',
      '    {0, nullptr},', '};', '',
      'const char* soap_cs_bool2s(soap_cs* soap, bool n)', '{', '    (void)soap;',
      '    return soap_cs_code_str(soap_cs_codes_bool, n ? 1 : 0);', '}')
    for en in ENUMS:
        P(o, '', 'const char* soap_cs_%s2s(soap_cs* soap, %s n)' % (en, en), '{',
          '    const char* s = soap_cs_code_str(soap_cs_codes_%s, static_cast<long>(n));' % en,
          '    if (s != nullptr)', '        return s;', '    return soap_cs_long2s(soap, static_cast<long>(n));', '}')
    for v in VALUES:
        name, num, ct, schema, ptr, kind = v
        t = ctype(name)
        # defaults that are ours
        if name not in DEFAULTS_READERS:
            P(o, '', 'void soap_cs_default_%s(soap_cs* soap, %s* a)' % (name, t), '{')
            if kind == 'cstr':
                P(o, '    (void)soap;', '    *a = nullptr;')
            elif kind == 'str':
                P(o, '    (void)soap;', '    a->erase();')
            elif name in ('ns2__blankPriority', 'ns2__percentageType'):
                P(o, '    soap_cs_default_unsignedLong(soap, a);')
            elif kind == 'enum':
                P(o, '    (void)soap;', '    *a = %s(0);' % name)
            else:
                P(o, '    (void)soap;', '    *a = 0;')
            P(o, '}')
        if kind in ('str', 'cstr'):
            P(o, '', 'void soap_cs_serialize_%s(soap_cs* soap, %s const* a)' % (name, t), '{')
            if kind == 'cstr':
                P(o, '    soap_cs_reference(soap, *a, %d);' % 3)
            else:
                P(o, '    (void)soap;', '    (void)a;')
            P(o, '}')
        o += value_out(v)
        if kind == 'cstr':
            P(o, '', 'int soap_cs_put_%s(soap_cs* soap, char* const* a, const char* tag, const char* type)' % name, '{')
        else:
            P(o, '', 'int soap_cs_put_%s(soap_cs* soap, const %s* a, const char* tag, const char* type)' % (name, t), '{')
        P(o, '    return soapc::put(soap, a, tag, type, %d, soap_cs_out_%s);' % (num, name), '}',
          '', '%s* soap_cs_get_%s(soap_cs* soap, %s* p, const char* tag, const char* type)' % (t, name, t), '{',
          '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % name, '}')
        if ptr:
            pn = 'PointerTo' + name
            P(o, '', 'void soap_cs_serialize_%s(soap_cs* soap, %s* const* a)' % (pn, t), '{',
              '    soap_cs_reference(soap, *a, %d);' % num, '}',
              '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, %s* const* a, const char* type)' % (pn, t),
              '{', '    return soapc::out_value_pointer(soap, tag, id, *a, type, %d, soap_cs_out_%s);' % (num, name), '}',
              '', 'int soap_cs_put_%s(soap_cs* soap, %s* const* a, const char* tag, const char* type)' % (pn, t), '{',
              '    return soapc::put(soap, a, tag, type, %d, soap_cs_out_%s);' % (ptr, pn), '}',
              '', '%s** soap_cs_get_%s(soap_cs* soap, %s** p, const char* tag, const char* type)' % (t, pn, t), '{',
              '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % pn, '}')
    return '\n'.join(o) + '\n'


def class_writer(n, fname, num, element):
    c = CLASSES[n]
    o = []
    P(o, '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, const %s* a, const char* type)' % (fname, n), '{')
    for m in attrs_of(n, element):
        P(o, '    ' + set_attr(m))
    if has_text(n):
        P(o, '    (void)type;',
          '    return soap_cs_out_std__string(soap, tag, id, &a->__item, "%s");' % c['schema'], '}')
        return o
    if c['bound'] and n != 'ns2__ScheduleBaseType':
        tname = '""' if element else '"%s"' % c['schema']
        P(o, '    (void)type;')
    else:
        tname = 'type'
    P(o, '    soap_cs_element_begin_out(soap, tag, soap_cs_embedded_id(soap, id, a, %d), %s);' % (num, tname))
    for m in children_write_order(n):
        P(o, '    ' + write_child(m))
    P(o, '    soap_cs_element_end_out(soap, tag);', '    return SOAP_OK;', '}')
    return o


def gen_out_classes(names):
    o = [HEAD]
    for n in names:
        c = CLASSES[n]
        num = c['num']
        o += class_writer(n, n, num, False)
        P(o, '', '%s* soap_cs_get_%s(soap_cs* soap, %s* p, const char* tag, const char* type)' % (n, n, n), '{',
          '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % n, '}')
        if c['ptr']:
            pn = 'PointerTo' + n
            P(o, '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, %s* const* a, const char* type)' % (pn, n),
              '{', '    return soapc::out_object_pointer(soap, tag, id, *a, type, %d);' % num, '}',
              '', 'void soap_cs_serialize_%s(soap_cs* soap, %s* const* a)' % (pn, n), '{',
              '    soapc::mark_object_pointer(soap, *a, %d);' % num, '}',
              '', 'int soap_cs_put_%s(soap_cs* soap, %s* const* a, const char* tag, const char* type)' % (pn, n), '{',
              '    return soapc::put(soap, a, tag, type, %d, soap_cs_out_%s);' % (c['ptr'], pn), '}',
              '', '%s** soap_cs_get_%s(soap_cs* soap, %s** p, const char* tag, const char* type)' % (n, pn, n), '{',
              '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % pn, '}')
        if c['vec']:
            vn = vec_name(n)
            vt = vec_ctype(n)
            if n == 'ns2__AdTimeBlockType':
                P(o, '', 'void soap_cs_default_%s(soap_cs* soap, %s* a)' % (vn, vt), '{', '    (void)soap;',
                  '    %s().swap(*a);' % vt, '}')
            P(o, '', 'void soap_cs_serialize_%s(soap_cs* soap, const %s* a)' % (vn, vt), '{',
              '    soapc::mark_vector(soap, a, soap_cs_serialize_PointerTo%s);' % n, '}',
              '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, const %s* a, const char*)' % (vn, vt),
              '{', '    return soapc::out_vector(soap, tag, id, a, "%s", soap_cs_out_PointerTo%s);' % (c['schema'], n), '}')
        for en, enum_, tag in c['elements']:
            o += class_writer(n, en, enum_, True)
            P(o, '', 'void soap_cs_serialize_%s(soap_cs* soap, const %s* a)' % (en, n), '{',
              '    a->soap_cs_serialize(soap);', '}',
              '', 'int soap_cs_put_%s(soap_cs* soap, const %s* a, const char* tag, const char* type)' % (en, n), '{',
              '    return soapc::put(soap, a, tag, type, %d, soap_cs_out_%s);' % (enum_, en), '}',
              '', '%s* soap_cs_get_%s(soap_cs* soap, %s* p, const char* tag, const char* type)' % (n, en, n), '{',
              '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % en, '}')
    return '\n'.join(o) + '\n'


def gen_out_runs():
    o = [HEAD]
    for un, choices in UNIONS.items():
        P(o, '', 'int soap_cs_out_%s(soap_cs* soap, int choice, const %s* a)' % (un, un), '{', '    switch (choice)', '    {')
        for sel, mem, cls, el in choices:
            P(o, '    case %d:' % sel,
              '        return soap_cs_out_PointerTo%s(soap, "%s", -1, &a->%s, "%s");' % (cls, el, mem, CLASSES[cls]['schema']))
        P(o, '    default:', '        return SOAP_OK;', '    }', '}',
          '', 'void soap_cs_serialize_%s(soap_cs* soap, int choice, const %s* a)' % (un, un), '{', '    switch (choice)', '    {')
        for sel, mem, cls, el in choices:
            P(o, '    case %d:' % sel, '        soap_cs_serialize_PointerTo%s(soap, &a->%s);' % (cls, mem), '        break;')
        P(o, '    default:', '        break;', '    }', '}')
    for n, r in RUNITEMS.items():
        num = r['num']
        pn = 'PointerTo' + n
        P(o, '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, const %s* a, const char* type)' % (n, n), '{',
          '    (void)tag;', '    (void)id;', '    (void)type;',
          '    soap_cs_out_%s(soap, a->%s, &a->%s);' % (r['union'], r['sel'], r['mem']), '    return SOAP_OK;', '}',
          '', '%s* soap_cs_get_%s(soap_cs* soap, %s* p, const char* tag, const char* type)' % (n, n, n), '{',
          '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % n, '}',
          '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, %s* const* a, const char* type)' % (pn, n),
          '{', '    return soapc::out_object_pointer(soap, tag, id, *a, type, %d);' % num, '}',
          '', 'void soap_cs_serialize_%s(soap_cs* soap, %s* const* a)' % (pn, n), '{',
          '    soapc::mark_object_pointer(soap, *a, %d);' % num, '}',
          '', 'int soap_cs_put_%s(soap_cs* soap, %s* const* a, const char* tag, const char* type)' % (pn, n), '{',
          '    return soapc::put(soap, a, tag, type, %d, soap_cs_out_%s);' % (r['ptr'], pn), '}',
          '', '%s** soap_cs_get_%s(soap_cs* soap, %s** p, const char* tag, const char* type)' % (n, pn, n), '{',
          '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % pn, '}')
    # schedule choice and record 85
    r85 = '___ns2__union_ScheduleType_'
    vt = vec_ctype('ns2__AdTimeBlockType')
    pv = 'PointerTostd__vectorTemplateOfPointerTons2__AdTimeBlockType'
    vn = vec_name('ns2__AdTimeBlockType')
    P(o, '', 'int soap_cs_out__ns2__union_ScheduleType(soap_cs* soap, int choice, const _ns2__union_ScheduleType* a)', '{',
      '    switch (choice)', '    {', '    case 1:',
      '        return soap_cs_out_%s(soap, "ns2:AdTimeBlock", -1, &a->ns2__AdTimeBlock, "ns2:AdTimeBlockType");' % pv,
      '    case 2:',
      '        return soap_cs_out_%s(soap, "-union-ScheduleType", -1, &a->__union_ScheduleType_, ":ns2--union-ScheduleType");' % r85,
      '    default:', '        return SOAP_OK;', '    }', '}',
      '', 'void soap_cs_serialize__ns2__union_ScheduleType(soap_cs* soap, int choice, const _ns2__union_ScheduleType* a)', '{',
      '    switch (choice)', '    {', '    case 1:',
      '        soap_cs_serialize_%s(soap, &a->ns2__AdTimeBlock);' % pv, '        break;', '    case 2:',
      '        soap_cs_serialize_%s(soap, &a->__union_ScheduleType_);' % r85, '        break;',
      '    default:', '        break;', '    }', '}',
      '', 'void soap_cs_serialize_%s(soap_cs* soap, const %s* a)' % (r85, r85), '{',
      '    if (a->__union_ScheduleType_ != nullptr)',
      '        for (int i = 0; i < a->__size_union_ScheduleType_; i++)',
      '            a->__union_ScheduleType_[i].soap_cs_serialize(soap);', '}',
      '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, const %s* a, const char* type)' % (r85, r85), '{',
      '    (void)tag;', '    (void)id;', '    (void)type;',
      '    if (a->__union_ScheduleType_ != nullptr)',
      '        for (int i = 0; i < a->__size_union_ScheduleType_; i++)',
      '            a->__union_ScheduleType_[i].soap_cs_out(soap, "-union-ScheduleType", -1, "-ns2:union-ScheduleType");',
      '    return SOAP_OK;', '}',
      '', 'int soap_cs_put_%s(soap_cs* soap, const %s* a, const char* tag, const char* type)' % (r85, r85), '{',
      '    if (soap_cs_out_%s(soap, tag, 0, a, type))' % r85, '        return soap->error;', '    return SOAP_OK;', '}',
      '', '%s* soap_cs_get_%s(soap_cs* soap, %s* p, const char* tag, const char* type)' % (r85, r85, r85), '{',
      '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % r85, '}',
      '', 'void soap_cs_serialize_%s(soap_cs* soap, %s* const* a)' % (pv, vt), '{',
      '    if (!soap_cs_reference(soap, *a, %d))' % 83, '        soap_cs_serialize_%s(soap, *a);' % vn, '}',
      '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, %s* const* a, const char* type)' % (pv, vt), '{',
      '    if (*a == nullptr)', '        return soap_cs_element_null(soap, tag, id, type);',
      '    return soap_cs_out_%s(soap, tag, id, *a, type);' % vn, '}',
      '', 'int soap_cs_put_%s(soap_cs* soap, %s* const* a, const char* tag, const char* type)' % (pv, vt), '{',
      '    return soapc::put(soap, a, tag, type, 84, soap_cs_out_%s);' % pv, '}',
      '', '%s** soap_cs_get_%s(soap_cs* soap, %s** p, const char* tag, const char* type)' % (vt, pv, vt), '{',
      '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % pv, '}')
    r = '__ns1__GetZonedSchedule'
    P(o, '', 'void soap_cs_serialize_%s(soap_cs* soap, const %s* a)' % (r, r), '{',
      '    soap_cs_serialize_PointerTons3__ZonesType(soap, &a->ns3__Zones);',
      '    soap_cs_serialize_PointerTons4__GetAlertsResponseType(soap, &a->ns4__GetAlertsResponse);', '}',
      '', 'int soap_cs_out_%s(soap_cs* soap, const char* tag, int id, const %s* a, const char* type)' % (r, r), '{',
      '    (void)tag;', '    (void)id;', '    (void)type;',
      '    if (soap_cs_out_PointerTons3__ZonesType(soap, "ns3:Zones", -1, &a->ns3__Zones, ""))',
      '        return soap->error;',
      '    if (soap_cs_out_PointerTons4__GetAlertsResponseType(soap, "ns4:GetAlertsResponse", -1, &a->ns4__GetAlertsResponse, ""))',
      '        return soap->error;', '    return SOAP_OK;', '}',
      '', 'int soap_cs_put_%s(soap_cs* soap, const %s* a, const char* tag, const char* type)' % (r, r), '{',
      '    if (soap_cs_out_%s(soap, tag, 0, a, type))' % r, '        return soap->error;', '    return SOAP_OK;', '}',
      '', '%s* soap_cs_get_%s(soap_cs* soap, %s* p, const char* tag, const char* type)' % (r, r, r), '{',
      '    return soapc::got(soap, soap_cs_in_%s(soap, tag, p, type));' % r, '}')
    # dispatchers
    P(o, '', 'int soap_cs_putelement(soap_cs* soap, const void* ptr, const char* tag, int id, int type)', '{',
      '    switch (type)', '    {')
    for v in VALUES:
        name, num, ct, schema, ptr, kind = v
        t = ctype(name)
        if kind == 'cstr':
            if name == 'string':
                P(o, '    case 3:', '    {', '        char* s = static_cast<char*>(const_cast<void*>(ptr));',
                  '        return soap_cs_out_string(soap, tag, id, &s, "xsd:string");', '    }')
            else:
                P(o, '    case 5:', '    {', '        char* s = static_cast<char*>(const_cast<void*>(ptr));',
                  '        return soap_cs_out_string(soap, "xsd:QName", id, &s, nullptr);', '    }')
            continue
        P(o, '    case %d:' % num,
          '        return soap_cs_out_%s(soap, tag, id, static_cast<const %s*>(ptr), "%s");' % (name, t, schema))
    for n in ORDER:
        c = CLASSES[n]
        P(o, '    case %d:' % c['num'],
          '        return static_cast<const %s*>(ptr)->soap_cs_out(soap, tag, id, "%s");' % (n, c['schema']))
    P(o, '    case 85:',
      '        return soap_cs_out_%s(soap, tag, id, static_cast<const %s*>(ptr), ":ns2--union-ScheduleType");' % (r85, r85))
    for pnum in sorted(VALUE_PTRS):
        name = VALUE_PTRS[pnum]
        t = ctype(name)
        P(o, '    case %d:' % pnum,
          '        return soap_cs_out_PointerTo%s(soap, tag, id, static_cast<%s* const*>(ptr), "%s");' % (name, t, VALUE[name][3]))
    for n in ORDER:
        c = CLASSES[n]
        if c['ptr']:
            P(o, '    case %d:' % c['ptr'],
              '        return soap_cs_out_PointerTo%s(soap, tag, id, static_cast<%s* const*>(ptr), "%s");' % (n, n, c['schema']))
    for n in ORDER:
        for en, num, tag in CLASSES[n]['elements']:
            P(o, '    case %d:' % num,
              '        return soap_cs_out_%s(soap, "%s", id, static_cast<const %s*>(ptr), nullptr);' % (en, tag, n))
    P(o, '    default:', '        return SOAP_OK;', '    }', '}')
    P(o, '', 'void soap_cs_markelement(soap_cs* soap, const void* ptr, int type)', '{', '    switch (type)', '    {',
      '    case 3:', '    case 5:', '    {', '        char* s = static_cast<char*>(const_cast<void*>(ptr));',
      '        soap_cs_serialize_string(soap, &s);', '        break;', '    }')
    for n in ORDER:
        P(o, '    case %d:' % CLASSES[n]['num'],
          '        static_cast<const %s*>(ptr)->soap_cs_serialize(soap);' % n, '        break;')
    for n, r in RUNITEMS.items():
        P(o, '    case %d:' % r['num'], '        static_cast<const %s*>(ptr)->soap_cs_serialize(soap);' % n, '        break;',
          '    case %d:' % r['ptr'], '        soap_cs_serialize_PointerTo%s(soap, static_cast<%s* const*>(ptr));' % (n, n),
          '        break;')
    P(o, '    case 85:', '        soap_cs_serialize_%s(soap, static_cast<const %s*>(ptr));' % (r85, r85), '        break;')
    for pnum in sorted(VALUE_PTRS):
        name = VALUE_PTRS[pnum]
        P(o, '    case %d:' % pnum,
          '        soap_cs_serialize_PointerTo%s(soap, static_cast<%s* const*>(ptr));' % (name, ctype(name)), '        break;')
    for n in ORDER:
        c = CLASSES[n]
        if c['ptr']:
            P(o, '    case %d:' % c['ptr'],
              '        soap_cs_serialize_PointerTo%s(soap, static_cast<%s* const*>(ptr));' % (n, n), '        break;')
        for en, num, tag in c['elements']:
            P(o, '    case %d:' % num, '        soap_cs_serialize_%s(soap, static_cast<const %s*>(ptr));' % (en, n),
              '        break;')
    P(o, '    case 166:', '        soap_cs_serialize___ns1__GetZonedSchedule(soap, static_cast<const __ns1__GetZonedSchedule*>(ptr));',
      '        break;', '    default:', '        break;', '    }', '}')
    P(o, '', '// After a root element: the objects that the marking pass found more than',
      '// once, as independent elements (SOAP 1.1 encoding only).',
      'int soap_cs_putindependent(soap_cs* soap)', '{',
      '    if (soap->version != 1 || soap->encodingStyle == nullptr || (soap->mode & (SOAP_XML_TREE | SOAP_XML_GRAPH)))',
      '        return SOAP_OK;',
      '    for (int i = 0; i < SOAP_PTRHASH; i++)',
      '        for (struct soap_plist* pp = soap->pht[i]; pp != nullptr; pp = pp->next)',
      '            if (pp->mark1 == 2 || pp->mark2 == 2)',
      '                if (soap_cs_putelement(soap, pp->ptr, "id", pp->id, pp->type))',
      '                    return soap->error;',
      '    return SOAP_OK;', '}')
    return '\n'.join(o) + '\n'


def generate(write):
    write('soapC_classes.cpp', gen_classes())
    write('soapC_life.cpp', gen_life())
    write('soapC_values.cpp', gen_out_values())
    ns2 = [n for n in ORDER if n.startswith('ns2__')]
    half = len(ns2) // 2
    write('soapC_out1.cpp', gen_out_classes(ns2[:half]))
    write('soapC_out2.cpp', gen_out_classes(ns2[half:] + [n for n in ORDER if not n.startswith('ns2__')]))
    write('soapC_runs.cpp', gen_out_runs())


# ------------------------------------------------------------------ test comparator
def gen_compare():
    """Member-by-member comparison of two document trees (tests only)."""
    o = [BANNER, '#include "BindingCompare.h"', '', '#include <string>', '',
         'namespace {', '',
         'bool Fail(BindingDiff& d, const std::string& path)', '{', '    if (d.path.empty())',
         '        d.path = path;', '    return false;', '}', '',
         'template <class T>', 'bool EqValue(const T& a, const T& b, BindingDiff& d, const std::string& path)', '{',
         '    return a == b ? true : Fail(d, path);', '}', '',
         'template <class T>', 'bool EqOpt(const T* a, const T* b, BindingDiff& d, const std::string& path)', '{',
         '    if (a == nullptr || b == nullptr)', '        return a == b ? true : Fail(d, path + " (presence)");',
         '    return *a == *b ? true : Fail(d, path);', '}', '']
    for n in ORDER:
        o.append('bool Eq_%s(const %s* a, const %s* b, BindingDiff& d, const std::string& path);' % (n, n, n))
    o.append('bool EqAnyBound(const ns2__ScheduleBaseType* a, const ns2__ScheduleBaseType* b, BindingDiff& d, const std::string& path);')
    for un in UNIONS:
        o.append('bool Eq_%s(int choice, const %s* a, const %s* b, BindingDiff& d, const std::string& path);' % (un, un, un))
    o.append('')

    def ptr_eq(cls, ea, eb, path):
        if CLASSES[cls]['bound']:
            return 'EqAnyBound(%s, %s, d, %s)' % (ea, eb, path)
        return '(%s == nullptr || %s == nullptr ? (%s == %s ? true : Fail(d, %s + " (presence)")) : Eq_%s(%s, %s, d, %s))' % (
            ea, eb, ea, eb, path, cls, ea, eb, path)

    for n in ORDER:
        c = CLASSES[n]
        P(o, 'bool Eq_%s(const %s* a, const %s* b, BindingDiff& d, const std::string& path)' % (n, n, n), '{',
          '    bool ok = true;')
        seen = set()
        for cc in reversed(chain(n)):
            for m in cc['members']:
                k = m[0]
                q = '"%s"' % (m[1] if len(m) > 1 else k)
                if k == 'attr':
                    acc = m[1]
                    if m[1] in seen:
                        acc = '%s::%s' % (cc['name'], m[1])
                    # a later (derived) member of the same name hides this one
                    hidden = any(mm[0] == 'attr' and mm[1] == m[1] for c2 in chain(n)[:chain(n).index(cc)]
                                 for mm in c2['members'])
                    if hidden:
                        acc = '%s::%s' % (cc['name'], m[1])
                    seen.add(m[1])
                    fnc = 'EqValue' if m[3] else 'EqOpt'
                    P(o, '    ok = %s(a->%s, b->%s, d, path + "/@%s") && ok;' % (fnc, acc, acc, m[4]))
                elif k == 'text':
                    P(o, '    ok = EqValue(a->%s, b->%s, d, path + "/text()") && ok;' % (m[1], m[1]))
                elif k == 'ptr':
                    P(o, '    ok = %s && ok;' % ptr_eq(m[2], 'a->' + m[1], 'b->' + m[1], 'path + "/%s"' % m[3]))
                elif k == 'vec':
                    P(o, '    if (a->%s.size() != b->%s.size())' % (m[1], m[1]),
                      '        ok = Fail(d, path + "/%s (count)");' % m[3], '    else',
                      '        for (size_t i = 0; i < a->%s.size(); i++)' % m[1],
                      '            ok = %s && ok;' % ptr_eq(m[2], 'a->%s[i]' % m[1], 'b->%s[i]' % m[1],
                                                         'path + "/%s[" + std::to_string(i) + "]"' % m[3]))
                elif k == 'run':
                    r = '__%s_sequence' % m[1]
                    cnt = '__size_%s_sequence' % m[1]
                    item = RUNITEMS['__ns2__%s_sequence' % m[1]]
                    P(o, '    if (a->%s != b->%s)' % (cnt, cnt), '        ok = Fail(d, path + "/run (count)");',
                      '    else', '        for (int i = 0; i < a->%s; i++)' % cnt, '        {',
                      '            const std::string p = path + "/run[" + std::to_string(i) + "]";',
                      '            if (a->%s[i].%s != b->%s[i].%s)' % (r, item['sel'], r, item['sel']),
                      '                ok = Fail(d, p + " (choice)");', '            else',
                      '                ok = Eq_%s(a->%s[i].%s, &a->%s[i].%s, &b->%s[i].%s, d, p) && ok;'
                      % (item['union'], r, item['sel'], r, item['mem'], r, item['mem']),
                      '        }')
                elif k == 'choice':
                    P(o, '    if (a->__union_ScheduleType != b->__union_ScheduleType)',
                      '        ok = Fail(d, path + "/choice");',
                      '    else if (a->__union_ScheduleType == 1)', '    {',
                      '        const std::vector<ns2__AdTimeBlockType*>* va = a->union_ScheduleType.ns2__AdTimeBlock;',
                      '        const std::vector<ns2__AdTimeBlockType*>* vb = b->union_ScheduleType.ns2__AdTimeBlock;',
                      '        if (va == nullptr || vb == nullptr || va->size() != vb->size())',
                      '            ok = Fail(d, path + "/ns2:AdTimeBlock (count)");', '        else',
                      '            for (size_t i = 0; i < va->size(); i++)',
                      '                ok = EqAnyBound((*va)[i], (*vb)[i], d, path + "/ns2:AdTimeBlock[" + std::to_string(i) + "]") && ok;',
                      '    }', '    else if (a->__union_ScheduleType == 2)', '    {',
                      '        const ___ns2__union_ScheduleType_& ra = a->union_ScheduleType.__union_ScheduleType_;',
                      '        const ___ns2__union_ScheduleType_& rb = b->union_ScheduleType.__union_ScheduleType_;',
                      '        if (ra.__size_union_ScheduleType_ != rb.__size_union_ScheduleType_)',
                      '            ok = Fail(d, path + "/run (count)");', '        else',
                      '            for (int i = 0; i < ra.__size_union_ScheduleType_; i++)', '            {',
                      '                const std::string p = path + "/run[" + std::to_string(i) + "]";',
                      '                if (ra.__union_ScheduleType_[i].__union_ScheduleType_ != rb.__union_ScheduleType_[i].__union_ScheduleType_)',
                      '                    ok = Fail(d, p + " (choice)");', '                else',
                      '                    ok = Eq__ns2__union_ScheduleType_(ra.__union_ScheduleType_[i].__union_ScheduleType_,',
                      '                        &ra.__union_ScheduleType_[i].union_ScheduleType_, &rb.__union_ScheduleType_[i].union_ScheduleType_, d, p) && ok;',
                      '            }', '    }')
        P(o, '    return ok;', '}', '')
    for un, choices in UNIONS.items():
        P(o, 'bool Eq_%s(int choice, const %s* a, const %s* b, BindingDiff& d, const std::string& path)' % (un, un, un),
          '{', '    switch (choice)', '    {')
        for sel, mem, cls, el in choices:
            P(o, '    case %d:' % sel, '        return EqAnyBound(a->%s, b->%s, d, path + "/%s");' % (mem, mem, el))
        P(o, '    default:', '        return true;', '    }', '}', '')
    P(o, 'bool EqAnyBound(const ns2__ScheduleBaseType* a, const ns2__ScheduleBaseType* b, BindingDiff& d, const std::string& path)',
      '{', '    if (a == nullptr || b == nullptr)', '        return a == b ? true : Fail(d, path + " (presence)");',
      '    if (a->soap_cs_type() != b->soap_cs_type())', '        return Fail(d, path + " (class)");',
      '    switch (a->soap_cs_type())', '    {')
    for n in ORDER:
        if CLASSES[n]['bound']:
            P(o, '    case %d:' % CLASSES[n]['num'],
              '        return Eq_%s(static_cast<const %s*>(a), static_cast<const %s*>(b), d, path);' % (n, n, n))
    P(o, '    default:', '        return Fail(d, path + " (unknown class)");', '    }', '}', '', '}  // namespace', '')
    for root in ('ns2__ScheduleType', 'ns3__ZonesType', 'ns4__GetAlertsResponseType'):
        P(o, 'bool DocumentsEqual(const %s& a, const %s& b, BindingDiff& d)' % (root, root), '{',
          '    return Eq_%s(&a, &b, d, "");' % root, '}', '')
    return '\n'.join(o)


_generate = generate


def generate(write):  # noqa: F811
    _generate(write)
    write('../tests/gsoapgenerated/BindingCompare.cpp', gen_compare())
