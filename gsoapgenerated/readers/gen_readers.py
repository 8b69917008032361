#!/usr/bin/env python3
"""Generator of the document readers.

One table below describes every document class: its type number, its
attributes in reading order and its children in the order a pass of the
child loop tries them.  From that one table this script writes the class
readers, the readers of the global elements (which read exactly what their
class reader reads), the pointer and vector readers, the run and choice
readers, the soap_cs_default members, the value and element defaults and the
element dispatch.  Class readers and element readers therefore cannot drift
apart.

Usage: gen_readers.py <output folder>
"""
import os
import sys

# --------------------------------------------------------------------------
# Value kinds used by attributes: C type of the cell and converter.
VALUES = {
    'int':   ('int32_t',              'soap_cs_s2int'),
    'uint':  ('uint32_t',             'soap_cs_s2unsignedInt'),
    'ulong': ('uint32_t',             'soap_cs_s2unsignedLong'),
    'short': ('int16_t',              'soap_cs_s2short'),
    'byte':  ('char',                 'soap_cs_s2byte'),
    'bool':  ('bool',                 'soap_cs_s2bool'),
    'fprio': ('ns2__filePriority',    'soap_cs_s2ns2__filePriority'),
    'bmode': ('ns2__blankMode',       'soap_cs_s2ns2__blankMode'),
    'dmode': ('ns2__dimmingModeType', 'soap_cs_s2ns2__dimmingModeType'),
    'df':    ('_ns4__altType_df',     'soap_cs_s2_ns4__altType_df'),
}

# Attribute forms:
#  ostr  optional text   -> std::string* member
#  oval  optional value  -> T* member
#  rstr  required text   -> std::string member (lookup flag 1)
#  rval  required value  -> T member, always converted (lookup flag 1)
#  dval  value with a default -> T member, always converted (lookup flag 0)
def ostr(n, m=None): return ('ostr', n, m or n, None)
def oval(n, k, m=None): return ('oval', n, m or n, k)
def rstr(n, m=None): return ('rstr', n, m or n, None)
def rval(n, k, m=None): return ('rval', n, m or n, k)
def dval(n, k, m=None, dflt='0'): return ('dval', n, m or n, k, dflt)

MASKS = [dval('dow', 'ulong', dflt='127'), dval('dom', 'ulong', dflt='0x7FFFFFFF'),
         dval('moy', 'ulong', dflt='4095')]

# Children:
#  ('vec', tag, type text, member, element class)
#  ('ptr', tag, type text, member, class)
#  ('run', item class)      inline run of the 14 activation/event choices
#  ('choice',)              the top-level choice of ns2:Schedule
META = ('vec', 'ns2:Meta', 'ns2:NameValuePairType', 'ns2__Meta', 'ns2__NameValuePairType')
PROPS = ('ptr', 'ns2:Properties', 'ns2:PropertiesType', 'ns2__Properties', 'ns2__PropertiesType')
DEFAULT = ('ptr', 'ns2:Default', 'ns2:ActivationBaseType', 'ns2__Default', 'ns2__ActivationBaseType')
ACTRUN = ('run', 'ActivationBaseType')
BASE_CHILDREN = [META, PROPS]
ACT_CHILDREN = [META, PROPS, ACTRUN, DEFAULT]
ACT_ATTRS = [ostr('aid'), oval('excl', 'bool')]
EID = [ostr('eid')]

# Inherited parts, for the soap_cs_default members (each member sets every
# field itself, the inherited ones included).
PART_SB = [('vecm', 'ns2__Meta', 'ns2__NameValuePairType'), ('null', 'ns2__Properties')]
PART_EV = [('null', 'eid')]
PART_ACT = [('zero', '__size_ActivationBaseType_sequence'), ('null', '__ActivationBaseType_sequence'),
            ('null', 'ns2__Default'), ('null', 'aid'), ('null', 'excl')]


class C:
    def __init__(self, name, tid, xml, attrs=(), children=(), parts=(), elem=None,
                 text=None, extra_defaults=(), sb=False):
        self.name = name          # C++ class
        self.tid = tid            # type number
        self.xml = xml            # schema type name
        self.attrs = list(attrs)
        self.children = list(children)
        self.parts = list(parts)  # inherited default parts
        self.elem = elem          # (tag, element id, generated element name) of the global element(s)
        self.text = text          # type text of a text-content class
        self.extra_defaults = list(extra_defaults)
        self.sb = sb              # derives from gSoapToStateInfo


TS_ATTRS = [ostr('sdt'), ostr('edt'), oval('tp', 'int')] + MASKS
TB_ATTRS = [ostr('sd'), ostr('ed'), ostr('st'), ostr('et'), oval('tp', 'int')] + MASKS

CLASSES = [
    C('ns2__ScheduleBaseType', 12, 'ns2:ScheduleBaseType', [], BASE_CHILDREN, [PART_SB], sb=True),
    C('ns2__MinHoldTimeType', 13, 'ns2:MinHoldTimeType', [rstr('dur'), oval('tp', 'int')], []),
    C('ns2__ScheduleType', 14, 'ns2:ScheduleType',
      [ostr('ver'), oval('scf', 'int'), oval('pcf', 'int')],
      [META, PROPS, ('choice',),
       ('ptr', 'ns2:Lists', 'ns2:ListsType', 'ns2__Lists', 'ns2__ListsType'),
       DEFAULT,
       ('ptr', 'ns2:MinHoldTime', 'ns2:MinHoldTimeType', 'ns2__MinHoldTime', 'ns2__MinHoldTimeType')],
      [PART_SB], elem=[('ns2:Schedule', 134, 'ns2__Schedule')], sb=True,
      extra_defaults=[('zero', '__union_ScheduleType')]),
    C('ns2__PropertiesType', 15, 'ns2:PropertiesType', [],
      [('vec', 'ns2:Property', 'ns2:NameValuePairType', 'ns2__Property', 'ns2__NameValuePairType')],
      elem=[('ns2:Properties', 135, 'ns2__Properties')]),
    C('ns2__NameValuePairType', 16, 'ns2:NameValuePairType', [rstr('name'), rstr('value')], [],
      elem=[('ns2:Property', 136, 'ns2__Property'), ('ns2:Meta', 137, 'ns2__Meta')]),
    C('ns2__ListsType', 17, 'ns2:ListsType', [],
      [META, PROPS, ('vec', 'ns2:List', 'ns2:ListType', 'ns2__List', 'ns2__ListType')],
      [PART_SB], elem=[('ns2:Lists', 138, 'ns2__Lists')], sb=True),
    C('ns2__ListType', 18, 'ns2:ListType',
      [rstr('lid'), ostr('epr'), dval('aeb', 'bool', dflt='false'), ostr('tag')],
      [META, PROPS, ('run', 'ListType'), DEFAULT],
      [PART_SB], elem=[('ns2:List', 139, 'ns2__List')], sb=True,
      extra_defaults=[('zero', '__size_ListType_sequence'), ('null', '__ListType_sequence'),
                      ('null', 'ns2__Default')]),
    C('ns2__BlankType', 19, 'ns2:BlankType',
      [oval('pri', 'ulong'), oval('mode', 'bmode'), oval('cpl', 'bool')] + EID, BASE_CHILDREN,
      [PART_SB, PART_EV], elem=[('ns2:Blank', 140, 'ns2__Blank')], sb=True),
    C('ns2__ActivationBaseType', 20, 'ns2:ActivationBaseType', ACT_ATTRS, ACT_CHILDREN,
      [PART_SB, PART_ACT], elem=[('ns2:Default', 149, 'ns2__Default')], sb=True),
    C('ns2__FrequencyType', 21, 'ns2:FrequencyType', [ostr('interval'), ostr('ttl')] + ACT_ATTRS,
      ACT_CHILDREN, [PART_SB, PART_ACT], elem=[('ns2:Frequency', 141, 'ns2__Frequency')], sb=True),
    C('ns2__CommTimeoutType', 22, 'ns2:CommTimeoutType', [ostr('interval'), ostr('ttl')] + ACT_ATTRS,
      ACT_CHILDREN, [PART_SB, PART_ACT], elem=[('ns2:CommTimeout', 142, 'ns2__CommTimeout')], sb=True),
    C('ns2__InputType', 23, 'ns2:InputType',
      [oval('low', 'int'), oval('high', 'int'), ostr('ttl'), ostr('port')] + ACT_ATTRS,
      ACT_CHILDREN, [PART_SB, PART_ACT], elem=[('ns2:Input', 143, 'ns2__Input')], sb=True),
    C('ns2__TimeSpanType', 24, 'ns2:TimeSpanType', TS_ATTRS + ACT_ATTRS, ACT_CHILDREN,
      [PART_SB, PART_ACT], elem=[('ns2:TimeSpan', 144, 'ns2__TimeSpan')], sb=True),
    C('ns2__TimeBlockType', 25, 'ns2:TimeBlockType', TB_ATTRS + ACT_ATTRS, ACT_CHILDREN,
      [PART_SB, PART_ACT], elem=[('ns2:TimeBlock', 145, 'ns2__TimeBlock')], sb=True),
    C('ns2__SlotType', 26, 'ns2:SlotType', [rstr('sid'), rval('exp', 'int')],
      [META, PROPS, ('vec', 'ns2:SubSlot', 'ns2:SubSlotType', 'ns2__SubSlot', 'ns2__SubSlotType')],
      [PART_SB], elem=[('ns2:Slot', 146, 'ns2__Slot')], sb=True),
    # The sub-slot reads "tp" into its own member twice (the time span's
    # member of the same name keeps its default).
    C('ns2__SubSlotType', 27, 'ns2:SubSlotType',
      [rval('exp', 'int'), rstr('sid'), ostr('pct'), oval('tp', 'int'), ostr('sdt'), ostr('edt'),
       oval('tp', 'int')] + MASKS + ACT_ATTRS,
      ACT_CHILDREN, [PART_SB, PART_ACT], elem=[('ns2:SubSlot', 147, 'ns2__SubSlot')], sb=True,
      extra_defaults=[('null', 'ns2__TimeSpanType::tp')]),
    C('ns2__AdTimeBlockType', 28, 'ns2:AdTimeBlockType',
      [rstr('msd'), ostr('sd'), ostr('ed'), ostr('st'), ostr('et'), rstr('atbid'), oval('tp', 'int')] + MASKS,
      [META, PROPS, ('vec', 'ns2:Slot', 'ns2:SlotType', 'ns2__Slot', 'ns2__SlotType')],
      [PART_SB], elem=[('ns2:AdTimeBlock', 148, 'ns2__AdTimeBlock')], sb=True),
    C('ns2__PlayFileType', 29, 'ns2:PlayFileType',
      [rval('fid', 'ulong'), rstr('ufn'), oval('fs', 'uint'), ostr('fh'), ostr('dur'), ostr('ap'),
       oval('nrt', 'uint'), ostr('plid'), oval('fp', 'fprio'), ostr('edt'), ostr('mle'), oval('tp', 'int'),
       ostr('tn'), ostr('tdir'), ostr('tdur')] + EID,
      [META, PROPS, DEFAULT], [PART_SB, PART_EV], elem=[('ns2:PlayFile', 150, 'ns2__PlayFile')], sb=True,
      extra_defaults=[('null', 'ns2__Default')]),
    C('ns2__DimmingType', 30, 'ns2:DimmingType', [oval('mode', 'dmode'), oval('value', 'ulong')] + EID,
      BASE_CHILDREN, [PART_SB, PART_EV], elem=[('ns2:Dimming', 151, 'ns2__Dimming')], sb=True),
    C('ns2__ListRefType', 31, 'ns2:ListRefType', [rstr('lid')] + EID, BASE_CHILDREN,
      [PART_SB, PART_EV], elem=[('ns2:ListRef', 152, 'ns2__ListRef')], sb=True),
    C('ns2__VideoInputType', 32, 'ns2:VideoInputType', [rstr('src')] + EID, BASE_CHILDREN,
      [PART_SB, PART_EV], elem=[('ns2:VideoInput', 153, 'ns2__VideoInput')], sb=True),
    C('ns2__AudioInputType', 33, 'ns2:AudioInputType', [rstr('src')] + EID, BASE_CHILDREN,
      [PART_SB, PART_EV], elem=[('ns2:AudioInput', 154, 'ns2__AudioInput')], sb=True),
    C('ns2__StopFileType', 34, 'ns2:StopFileType', [ostr('plid'), rval('fid', 'ulong'), rstr('ufn')] + EID,
      BASE_CHILDREN, [PART_SB, PART_EV], elem=[('ns2:StopFile', 155, 'ns2__StopFile')], sb=True),
    C('ns2__DeleteFileType', 35, 'ns2:DeleteFileType', [oval('fid', 'ulong'), ostr('ufn')] + EID,
      BASE_CHILDREN, [PART_SB, PART_EV], elem=[('ns2:DeleteFile', 156, 'ns2__DeleteFile')], sb=True),
    C('ns2__OutputType', 36, 'ns2:OutputType', [ostr('port'), ostr('on'), ostr('off')] + EID,
      BASE_CHILDREN, [PART_SB, PART_EV], elem=[('ns2:Output', 157, 'ns2__Output')], sb=True),
    C('ns2__EventType', 37, 'ns2:EventType', EID, BASE_CHILDREN, [PART_SB, PART_EV], sb=True),
    C('ns3__ZoneType', 38, 'ns3:ZoneType', [rstr('id')], text='ns3:ZoneType'),
    C('ns3__InterruptType', 39, 'ns3:InterruptType', [ostr('zoneId')], text='ns3:InterruptType'),
    C('ns3__FileUpdatesType', 40, 'ns3:FileUpdatesType', [], text='ns3:FileUpdatesType'),
    C('ns3__ZonesType', 41, 'ns3:ZonesType',
      [('rval', 'allZonesIncluded', 'allZonesIncluded', 'bool'),
       oval('propertiesVersion', 'int'), oval('interruptScheduleVersion', 'int')],
      [META, PROPS, ('vec', 'ns3:Zone', 'ns3:ZoneType', 'ns3__Zone', 'ns3__ZoneType'),
       ('vec', 'ns3:Interrupt', 'ns3:InterruptType', 'ns3__Interrupt', 'ns3__InterruptType'),
       ('ptr', 'ns3:FileUpdates', 'ns3:FileUpdatesType', 'ns3__FileUpdates', 'ns3__FileUpdatesType')],
      elem=[('ns3:Zones', 158, 'ns3__Zones')],
      extra_defaults=[('false', 'allZonesIncluded')]),
    C('ns4__pltType', 42, 'ns4:pltType',
      [rval('po', 'int'), rval('pid', 'int'), rval('mid', 'int'), rval('fs', 'int'), rstr('fn'), rstr('fh'),
       ostr('ed'), rstr('dur'), ostr('mle')], [], elem=[('ns4:plt', 159, 'ns4__plt')]),
    C('ns4__altType', 43, 'ns4:altType',
      [rstr('sd'), oval('ri', 'short'), ostr('rdur'), rval('pid', 'int'), ostr('edur'), rstr('ed'),
       dval('df', 'df', dflt='(_ns4__altType_df)0'), rval('atid', 'int'), rval('apm', 'byte'),
       rval('aeid', 'int')], [], elem=[('ns4:alt', 160, 'ns4__alt')]),
    C('ns4__GetAlertsResponseType', 44, 'ns4:GetAlertsResponseType', [ostr('gdt')],
      [('vec', 'ns4:alt', 'ns4:altType', 'ns4__alt', 'ns4__altType'),
       ('vec', 'ns4:plt', 'ns4:pltType', 'ns4__plt', 'ns4__pltType')],
      elem=[('ns4:GetAlertsResponse', 161, 'ns4__GetAlertsResponse')]),
]
BYNAME = {c.name: c for c in CLASSES}
# The soap_cs_default members of these classes belong to the document model.
MODEL_DEFAULTS = {'ns2__ScheduleBaseType', 'ns2__MinHoldTimeType', 'ns2__EventType',
                  'ns3__ZoneType', 'ns3__InterruptType', 'ns3__FileUpdatesType'}

# Vector types: element class -> (vector type number, element type number)
VECTORS = {
    'ns2__NameValuePairType': 62, 'ns3__ZoneType': 68, 'ns3__InterruptType': 70,
    'ns4__altType': 79, 'ns4__pltType': 81, 'ns2__AdTimeBlockType': 83,
    'ns2__ListType': 99, 'ns2__SubSlotType': 118, 'ns2__SlotType': 120,
}

# Pointer readers of classes: class -> dispatch type number of the pointer
POINTERS = {
    'ns2__NameValuePairType': 61, 'ns2__PropertiesType': 63, 'ns3__ZoneType': 67,
    'ns3__InterruptType': 69, 'ns3__FileUpdatesType': 71, 'ns4__altType': 78, 'ns4__pltType': 80,
    'ns2__AdTimeBlockType': 82, 'ns2__FrequencyType': 87, 'ns2__CommTimeoutType': 88,
    'ns2__InputType': 89, 'ns2__TimeSpanType': 90, 'ns2__TimeBlockType': 91, 'ns2__ListsType': 95,
    'ns2__ActivationBaseType': 96, 'ns2__MinHoldTimeType': 97, 'ns2__ListType': 98,
    'ns2__BlankType': 101, 'ns2__PlayFileType': 102, 'ns2__DimmingType': 103,
    'ns2__ListRefType': 104, 'ns2__VideoInputType': 105, 'ns2__AudioInputType': 106,
    'ns2__StopFileType': 107, 'ns2__DeleteFileType': 108, 'ns2__OutputType': 109,
    'ns2__SubSlotType': 117, 'ns2__SlotType': 119, 'ns3__ZonesType': 162,
    'ns4__GetAlertsResponseType': 163,
}

# The 14 choices of an activation's or a list's run.
CHOICES = [
    ('ns2:Frequency', 'ns2__FrequencyType', 'ns2__Frequency'),
    ('ns2:CommTimeout', 'ns2__CommTimeoutType', 'ns2__CommTimeout'),
    ('ns2:Input', 'ns2__InputType', 'ns2__Input'),
    ('ns2:TimeSpan', 'ns2__TimeSpanType', 'ns2__TimeSpan'),
    ('ns2:TimeBlock', 'ns2__TimeBlockType', 'ns2__TimeBlock'),
    ('ns2:Blank', 'ns2__BlankType', 'ns2__Blank'),
    ('ns2:PlayFile', 'ns2__PlayFileType', 'ns2__PlayFile'),
    ('ns2:Dimming', 'ns2__DimmingType', 'ns2__Dimming'),
    ('ns2:ListRef', 'ns2__ListRefType', 'ns2__ListRef'),
    ('ns2:VideoInput', 'ns2__VideoInputType', 'ns2__VideoInput'),
    ('ns2:AudioInput', 'ns2__AudioInputType', 'ns2__AudioInput'),
    ('ns2:StopFile', 'ns2__StopFileType', 'ns2__StopFile'),
    ('ns2:DeleteFile', 'ns2__DeleteFileType', 'ns2__DeleteFile'),
    ('ns2:Output', 'ns2__OutputType', 'ns2__Output'),
]

# Value pointer readers: reader suffix, C type, value type number, dispatch number, type name
VALUE_POINTERS = [
    ('ns2__uniqueFileNameType', 'std::string', 55, 133, 'ns2:uniqueFileNameType'),
    ('ns2__fileIdType', 'uint32_t', 54, 132, 'ns2:fileIdType'),
    ('ns2__percentageType', 'uint32_t', 53, 131, 'ns2:percentageType'),
    ('ns2__dimmingModeType', 'ns2__dimmingModeType', 52, 130, 'ns2:dimmingModeType'),
    ('ns2__filePriority', 'ns2__filePriority', 60, 129, 'ns2:filePriority'),
    ('ns2__playListIdType', 'std::string', 58, 128, 'ns2:playListIdType'),
    ('ns2__activationPriorityType', 'std::string', 56, 127, 'ns2:activationPriorityType'),
    ('unsignedInt', 'uint32_t', 45, 126, 'xsd:unsignedInt'),
    ('xsd__duration', 'std::string', 10, 125, 'xsd:duration'),
    ('ns2__blankMode', 'ns2__blankMode', 57, 124, 'ns2:blankMode'),
    ('ns2__blankPriority', 'uint32_t', 48, 123, 'ns2:blankPriority'),
    ('xsd__time', 'std::string', 11, 122, 'xsd:time'),
    ('xsd__date', 'std::string', 8, 121, 'xsd:date'),
    ('bool', 'bool', 72, 116, 'xsd:boolean'),
    ('ns2__idType', 'std::string', 59, 115, 'ns2:idType'),
    ('xsd__decimal', 'std::string', 9, 76, 'xsd:decimal'),
    ('short', 'int16_t', 74, 75, 'xsd:short'),
    ('std__string', 'std::string', 7, 73, 'xsd:string'),
    ('int', 'int32_t', 1, 66, 'xsd:int'),
]

# Name path of the dispatch, simple types first (reader suffix, number, name, C type)
SIMPLE_NAMES = [
    ('byte', 2, 'xsd:byte'), ('short', 74, 'xsd:short'), ('int', 1, 'xsd:int'), ('long', 46, 'xsd:long'),
    ('unsignedInt', 45, 'xsd:unsignedInt'), ('ns2__fileIdType', 54, 'ns2:fileIdType'),
    ('ns2__percentageType', 53, 'ns2:percentageType'), ('ns2__dowType', 51, 'ns2:dowType'),
    ('ns2__domType', 50, 'ns2:domType'), ('ns2__moyType', 49, 'ns2:moyType'),
    ('ns2__blankPriority', 48, 'ns2:blankPriority'), ('unsignedLong', 47, 'xsd:unsignedLong'),
    ('_ns4__altType_df', 77, 'ns4:altType-df'), ('bool', 72, 'xsd:boolean'),
    ('ns2__filePriority', 60, 'ns2:filePriority'), ('ns2__blankMode', 57, 'ns2:blankMode'),
    ('ns2__dimmingModeType', 52, 'ns2:dimmingModeType'), ('ns2__idType', 59, 'ns2:idType'),
    ('ns2__playListIdType', 58, 'ns2:playListIdType'),
    ('ns2__activationPriorityType', 56, 'ns2:activationPriorityType'),
    ('ns2__uniqueFileNameType', 55, 'ns2:uniqueFileNameType'),
]
TEXT_NAMES = [('xsd__time', 11, 'xsd:time'), ('xsd__duration', 10, 'xsd:duration'),
              ('xsd__decimal', 9, 'xsd:decimal'), ('xsd__date', 8, 'xsd:date'),
              ('std__string', 7, 'xsd:string')]


# --------------------------------------------------------------------------
def q(s):
    return '"%s"' % s


def emit_attrs(o, cls):
    """The attribute lookups of a class reader, on its start tag taken once."""
    if not cls.attrs:
        return
    o.append('    soap_cs_start_tag attrs;')
    o.append('    soap_cs_take_start_tag(soap, &attrs);')
    for a in cls.attrs:
        emit_attr(o, a, cls.name)


def attr_name(name):
    """A plain name with its bit made once, any other by its text."""
    if ':' in name or name.startswith('-'):
        return q(name)
    return 'SOAP_CS_PLAIN_NAME(%s)' % q(name)


def emit_attr(o, a, cls):
    form = a[0]
    name, member = a[1], a[2]
    if form == 'ostr':
        o.append('    if (r7_attr_opt_string(soap, attrs, %s, &a->%s))' % (attr_name(name), member))
        o.append('        return NULL;')
    elif form == 'rstr':
        o.append('    if (r7_attr_req_string(soap, attrs, %s, a->%s))' % (attr_name(name), member))
        o.append('        return NULL;')
    elif form == 'oval':
        ctype, conv = VALUES[a[3]]
        o.append('    {')
        o.append('        const char* t = r7_attr_value(soap, attrs, %s, 0);' % attr_name(name))
        o.append('        if (t)')
        o.append('        {')
        o.append('            if (!(a->%s = (%s*)soap_cs_malloc(soap, sizeof(%s))))' % (member, ctype, ctype))
        o.append('                return (%s*)r7_eom(soap);' % cls)
        o.append('            if (%s(soap, t, a->%s))' % (conv, member))
        o.append('                return NULL;')
        o.append('        }')
        o.append('    }')
    elif form in ('rval', 'dval'):
        ctype, conv = VALUES[a[3]]
        flag = 1 if form == 'rval' else 0
        o.append('    if (%s(soap, r7_attr_value(soap, attrs, %s, %d), &a->%s))' % (conv, attr_name(name), flag, member))
        o.append('        return NULL;')
    else:
        raise ValueError(form)


def emit_children(o, cls):
    """The child loop of the class-reader pattern."""
    flags = []
    for ch in cls.children:
        if ch[0] == 'ptr':
            flags.append('f_%s = 1' % ch[3])
        elif ch[0] == 'run':
            flags.append('f_run = 1')
    if flags:
        o.append('        short %s;' % ', '.join(flags))
    o.append('        for (;;)')
    o.append('        {')
    o.append('            soap->error = SOAP_TAG_MISMATCH;')
    for ch in cls.children:
        kind = ch[0]
        if kind == 'vec':
            _, tag, tt, member, ec = ch
            o.append('            if (soap->error == SOAP_TAG_MISMATCH && '
                     'soap_cs_in_std__vectorTemplateOfPointerTo%s(soap, %s, &a->%s, %s))' % (ec, q(tag), member, q(tt)))
            o.append('                continue;')
        elif kind == 'ptr':
            _, tag, tt, member, pc = ch
            o.append('            if (f_%s && soap->error == SOAP_TAG_MISMATCH && '
                     'soap_cs_in_PointerTo%s(soap, %s, &a->%s, %s))' % (member, pc, q(tag), member, q(tt)))
            o.append('            {')
            o.append('                f_%s--;' % member)
            o.append('                continue;')
            o.append('            }')
        elif kind == 'choice':
            o.append('            if (f_choice && soap->error == SOAP_TAG_MISMATCH && '
                     'soap_cs_in__ns2__union_ScheduleType(soap, &a->__union_ScheduleType, &a->union_ScheduleType))')
            o.append('            {')
            o.append('                f_choice = 0;')
            o.append('                continue;')
            o.append('            }')
        elif kind == 'run':
            item = ch[1]
            o.append('            if (f_run && soap->error == SOAP_TAG_MISMATCH)')
            o.append('            {')
            o.append('                int n = r7_run_%s(soap, &a->__size_%s_sequence, &a->__%s_sequence);' % (item, item, item))
            o.append('                if (n < 0)')
            o.append('                    return NULL;')
            o.append('                if (n > 0)')
            o.append('                {')
            o.append('                    f_run = 0;')
            o.append('                    if (soap->error == SOAP_TAG_MISMATCH)')
            o.append('                        continue;')
            o.append('                }')
            o.append('            }')
    o.append('            if (soap->error == SOAP_TAG_MISMATCH)')
    o.append('                soap->error = soap_cs_ignore_element(soap);')
    o.append('            if (soap->error == SOAP_NO_TAG)')
    o.append('                break;')
    o.append('            if (soap->error)')
    o.append('                return NULL;')
    o.append('        }')


def reader_signature(cls, fname):
    return '%s* %s(soap_cs* soap, const char* tag, %s* a, const char* type)' % (cls.name, fname, cls.name)


def emit_reader(o, cls, elem=None):
    """Class reader, or (elem given) the reader of a global element of the class."""
    # forward references are completed through soap_cs_finsert, which picks
    # the copy function of the class (or of the element) by its number
    if elem:
        etag, tid, ename = elem
        fname = 'soap_cs_in__' + ename
    else:
        tid = cls.tid
        fname = 'soap_cs_in_' + cls.name
    o.append(reader_signature(cls, fname))
    o.append('{')
    is_sched = any(ch[0] == 'choice' for ch in cls.children)
    if is_sched:
        o.append('    short f_choice = 1;')
    o.append('    if (soap_cs_element_begin_in(soap, tag, 0, NULL))')
    o.append('        return NULL;')
    o.append('    a = (%s*)soap_cs_class_id_enter(soap, soap->id, a, %d, sizeof(%s), soap->type, soap->arrayType);'
             % (cls.name, tid, cls.name))
    o.append('    if (!a)')
    o.append('        return (%s*)r7_fail(soap);' % cls.name)
    o.append('    if (soap->alloced)')
    o.append('    {')
    if elem:
        o.append('        soap_cs_default__%s(soap, a);' % ename)
    else:
        o.append('        a->soap_cs_default(soap);')
    o.append('        if (soap->alloced != %d)' % tid)
    o.append('        {')
    o.append('            soap_cs_revert(soap);')
    o.append("            *soap->id = '\\0';")
    if elem:
        o.append('            return %s(soap, tag, a, type);' % fname)
    else:
        o.append('            return (%s*)a->soap_cs_in(soap, tag, type);' % cls.name)
    o.append('        }')
    o.append('    }')
    emit_attrs(o, cls)
    o.append('    if (soap->body && !*soap->href)')
    o.append('    {')
    emit_children(o, cls)
    o.append('        if (soap_cs_element_end_in(soap, tag))')
    o.append('            return NULL;')
    o.append('    }')
    o.append('    else')
    o.append('    {')
    o.append('        a = (%s*)soap_cs_id_forward(soap, soap->href, a, 0, %d, %d, sizeof(%s), 0, soap_cs_finsert);'
             % (cls.name, tid, tid, cls.name))
    o.append('        if (!a)')
    o.append('            return NULL;')
    o.append('        if (soap->body && soap_cs_element_end_in(soap, tag))')
    o.append('            return NULL;')
    o.append('    }')
    if is_sched:
        o.append('    if (f_choice)')
        o.append('    {')
        o.append('        soap->error = SOAP_OCCURS;')
        o.append('        return NULL;')
        o.append('    }')
    o.append('    return a;')
    o.append('}')
    o.append('')


def emit_text_reader(o, cls):
    o.append(reader_signature(cls, 'soap_cs_in_' + cls.name))
    o.append('{')
    o.append('    if (soap_cs_element_begin_in(soap, tag, 1, NULL))')
    o.append('        return NULL;')
    o.append('    a = (%s*)soap_cs_class_id_enter(soap, soap->id, a, %d, sizeof(%s), soap->type, soap->arrayType);'
             % (cls.name, cls.tid, cls.name))
    o.append('    if (!a)')
    o.append('        return (%s*)r7_fail(soap);' % cls.name)
    o.append('    soap_cs_revert(soap);')
    o.append("    *soap->id = '\\0';")
    o.append('    if (soap->alloced)')
    o.append('    {')
    o.append('        a->soap_cs_default(soap);')
    o.append('        if (soap->alloced != %d)' % cls.tid)
    o.append('            return (%s*)a->soap_cs_in(soap, tag, type);' % cls.name)
    o.append('    }')
    emit_attrs(o, cls)
    o.append('    if (!r7_in_markup_text(soap, tag, &a->__item, %s))' % q(cls.text))
    o.append('        return NULL;')
    o.append('    return a;')
    o.append('}')
    o.append('')


def emit_pointer_reader(o, cname):
    o.append('%s** soap_cs_in_PointerTo%s(soap_cs* soap, const char* tag, %s** a, const char* type)' % (cname, cname, cname))
    o.append('{')
    o.append('    if (soap_cs_element_begin_in(soap, tag, 1, NULL))')
    o.append('        return NULL;')
    o.append('    if (!a && !(a = (%s**)soap_cs_malloc(soap, sizeof(%s*))))' % (cname, cname))
    o.append('        return (%s**)r7_eom(soap);' % cname)
    o.append('    *a = NULL;')
    o.append("    if (!soap->null && *soap->href != '#')")
    o.append('    {')
    o.append('        soap_cs_revert(soap);')
    o.append('        if (!(*a = soap_cs_instantiate_%s(soap, -1, soap->type, soap->arrayType, NULL)))' % cname)
    o.append('            return (%s**)r7_eom(soap);' % cname)
    o.append('        (*a)->soap_cs_default(soap);')
    o.append('        if (!(*a)->soap_cs_in(soap, tag, NULL))')
    o.append('            return NULL;')
    o.append('        return a;')
    o.append('    }')
    o.append('    a = (%s**)soap_cs_id_lookup(soap, soap->href, (void**)a, %d, sizeof(%s), 0);'
             % (cname, BYNAME[cname].tid, cname))
    o.append('    if (soap->body && soap_cs_element_end_in(soap, tag))')
    o.append('        return NULL;')
    o.append('    return a;')
    o.append('}')
    o.append('')


def emit_vector(o, ec):
    vt = 'std::vector<%s*>' % ec
    vid = VECTORS[ec]
    eid = BYNAME[ec].tid
    fn = 'soap_cs_in_std__vectorTemplateOfPointerTo' + ec
    o.append('%s* %s(soap_cs* soap, const char* tag, %s* a, const char* type)' % (vt, fn, vt))
    o.append('{')
    o.append('    if (soap_cs_element_begin_in(soap, tag, 1, NULL))')
    o.append('        return NULL;')
    o.append('    if (!a && !(a = soap_cs_new_std__vectorTemplateOfPointerTo%s(soap, -1)))' % ec)
    o.append('        return (%s*)r7_eom(soap);' % vt)
    o.append('    bool appended = false;')
    o.append('    do')
    o.append('    {')
    o.append('        soap_cs_revert(soap);')
    o.append('        %s* n = NULL;' % ec)
    o.append('        if (*soap->id || *soap->href)')
    o.append('        {')
    o.append('            if (!soap_cs_container_id_forward(soap, *soap->id ? soap->id : soap->href, a, a->size(), %d, %d, sizeof(%s), 1)'
             % (eid, vid, ec))
    o.append('                || !soap_cs_in_PointerTo%s(soap, tag, NULL, %s))' % (ec, q(BYNAME[ec].xml)))
    o.append('            {')
    o.append('                if (appended)')
    o.append('                    break;')
    o.append('                return NULL;')
    o.append('            }')
    o.append('        }')
    o.append('        else')
    o.append('        {')
    o.append('            if (!soap_cs_in_PointerTo%s(soap, tag, &n, %s))' % (ec, q(BYNAME[ec].xml)))
    o.append('            {')
    o.append('                if (appended)')
    o.append('                    break;')
    o.append('                return NULL;')
    o.append('            }')
    o.append('            // a nil entry is refused in strict reading: the engine takes every entry as an object')
    o.append('            if (!n && (soap->mode & SOAP_XML_STRICT))')
    o.append('            {')
    o.append('                soap->error = SOAP_NULL;')
    o.append('                return NULL;')
    o.append('            }')
    o.append('        }')
    o.append('        if (!r7_append(soap, *a, n))')
    o.append('            return NULL;')
    o.append('        appended = true;')
    o.append('    } while (!soap_cs_element_begin_in(soap, tag, 1, NULL));')
    o.append('    if (soap->error == SOAP_TAG_MISMATCH || soap->error == SOAP_NO_TAG)')
    o.append('    {')
    o.append('        soap->error = SOAP_OK;')
    o.append('        return a;')
    o.append('    }')
    o.append('    return NULL;')
    o.append('}')
    o.append('')


def emit_choice_alternatives(o, choices):
    """The alternatives of a choice reader, each tried only on an element of its local name."""
    o.append('    const char* local = NULL;')
    for i, (tag, cls, member) in enumerate(choices, 1):
        o.append('    a->%s = NULL;' % member)
        o.append('    if (soap->error == SOAP_TAG_MISMATCH && r7_tag_may_be(soap, local, %s) &&'
                 % q(tag.split(':', 1)[1]))
        o.append('        soap_cs_in_PointerTo%s(soap, %s, &a->%s, %s))' % (cls, q(tag), member, q(tag + 'Type')))
        o.append('        return r7_choice_done(soap, choice, %d, a->%s) ? a : NULL;' % (i, member))


def emit_run_and_choice(o, item):
    """Run item reader, 14-way choice reader and the inline run helper."""
    ic = '__ns2__%s_sequence' % item
    un = '_ns2__union_%s' % item
    tid = {'ActivationBaseType': 112, 'ListType': 100}[item]
    # choice
    o.append('%s* soap_cs_in_%s(soap_cs* soap, int* choice, %s* a)' % (un, un, un))
    o.append('{')
    o.append('    soap->error = SOAP_TAG_MISMATCH;')
    emit_choice_alternatives(o, CHOICES)
    o.append('    *choice = 0;')
    o.append('    if (!soap->error)')
    o.append('        soap->error = SOAP_TAG_MISMATCH;')
    o.append('    return NULL;')
    o.append('}')
    o.append('')
    # item
    o.append('%s* soap_cs_in_%s(soap_cs* soap, const char* tag, %s* a, const char* type)' % (ic, ic, ic))
    o.append('{')
    o.append('    a = (%s*)soap_cs_class_id_enter(soap, soap->id, a, %d, sizeof(%s), soap->type, soap->arrayType);'
             % (ic, tid, ic))
    o.append('    if (!a)')
    o.append('        return (%s*)r7_fail(soap);' % ic)
    o.append('    if (soap->alloced)')
    o.append('    {')
    o.append('        a->soap_cs_default(soap);')
    o.append('        if (soap->alloced != %d)' % tid)
    o.append('        {')
    o.append('            soap_cs_revert(soap);')
    o.append("            *soap->id = '\\0';")
    o.append('            return (%s*)a->soap_cs_in(soap, tag, type);' % ic)
    o.append('        }')
    o.append('    }')
    o.append('    if (!soap_cs_in_%s(soap, &a->__union_%s, &a->union_%s))' % (un, item, item))
    o.append('        return NULL;')
    o.append('    return a;')
    o.append('}')
    o.append('')
    # default member of the item
    o.append('void %s::soap_cs_default(soap_cs* soap)' % ic)
    o.append('{')
    o.append('    (void)soap;')
    o.append('    this->__union_%s = 0;' % item)
    o.append('}')
    o.append('')
    # the inline run: returns the number of items read, -1 when memory ran out
    o.append('static int r7_run_%s(soap_cs* soap, int* size, %s** array)' % (item, ic))
    o.append('{')
    o.append('    std::vector<%s> items;' % ic)
    o.append('    %s model;' % ic)
    o.append('    model.soap_cs_default(soap);')
    o.append('    *size = 0;')
    o.append('    while (!soap_cs_peek_element(soap))')
    o.append('    {')
    o.append('        if (!r7_append(soap, items, model))')
    o.append('            return -1;')
    o.append('        items.back().soap_cs_default(soap);')
    o.append('        if (!soap_cs_in_%s(soap, "-%s-sequence", &items.back(), "-ns2:%s-sequence"))' % (ic, item, item))
    o.append('            break;')
    o.append('        ++*size;')
    o.append('    }')
    o.append('    *array = NULL;')
    o.append('    if (*size > 0)')
    o.append('    {')
    o.append('        int e = soap->error;')
    o.append('        if (!(*array = soap_cs_new_%s(soap, *size)))' % ic)
    o.append('        {')
    o.append('            soap->error = SOAP_EOM;')
    o.append('            return -1;')
    o.append('        }')
    o.append('        soap->error = e;')
    o.append('        for (int i = 0; i < *size; ++i)')
    o.append('            (*array)[i] = items[i];')
    o.append('    }')
    o.append('    return *size;')
    o.append('}')
    o.append('')


def emit_schedule_run(o):
    o.append('''_ns2__union_ScheduleType_* soap_cs_in__ns2__union_ScheduleType_(soap_cs* soap, int* choice, _ns2__union_ScheduleType_* a)
{
    soap->error = SOAP_TAG_MISMATCH;''')
    emit_choice_alternatives(o, CHOICES[:5])
    o.append('''    *choice = 0;
    if (!soap->error)
        soap->error = SOAP_TAG_MISMATCH;
    return NULL;
}

__ns2__union_ScheduleType_* soap_cs_in___ns2__union_ScheduleType_(soap_cs* soap, const char* tag, __ns2__union_ScheduleType_* a, const char* type)
{
    a = (__ns2__union_ScheduleType_*)soap_cs_class_id_enter(soap, soap->id, a, 86, sizeof(__ns2__union_ScheduleType_), soap->type, soap->arrayType);
    if (!a)
        return (__ns2__union_ScheduleType_*)r7_fail(soap);
    if (soap->alloced)
    {
        a->soap_cs_default(soap);
        if (soap->alloced != 86)
        {
            soap_cs_revert(soap);
            *soap->id = '\\0';
            return (__ns2__union_ScheduleType_*)a->soap_cs_in(soap, tag, type);
        }
    }
    if (!soap_cs_in__ns2__union_ScheduleType_(soap, &a->__union_ScheduleType_, &a->union_ScheduleType_))
        return NULL;
    return a;
}

void __ns2__union_ScheduleType_::soap_cs_default(soap_cs* soap)
{
    (void)soap;
    this->__union_ScheduleType_ = 0;
}

void soap_cs_default____ns2__union_ScheduleType_(soap_cs* soap, ___ns2__union_ScheduleType_* a)
{
    (void)soap;
    a->__size_union_ScheduleType_ = 0;
    a->__union_ScheduleType_ = NULL;
}

___ns2__union_ScheduleType_* soap_cs_in____ns2__union_ScheduleType_(soap_cs* soap, const char* tag, ___ns2__union_ScheduleType_* a, const char* type)
{
    (void)tag;
    (void)type;
    if (!a && !(a = (___ns2__union_ScheduleType_*)soap_cs_malloc(soap, sizeof(___ns2__union_ScheduleType_))))
        return (___ns2__union_ScheduleType_*)r7_eom(soap);
    soap_cs_default____ns2__union_ScheduleType_(soap, a);
    std::vector<__ns2__union_ScheduleType_> items;
    __ns2__union_ScheduleType_ model;
    model.soap_cs_default(soap);
    int n = 0;
    while (!soap_cs_peek_element(soap))
    {
        if (!r7_append(soap, items, model))
            return NULL;
        items.back().soap_cs_default(soap);
        if (!soap_cs_in___ns2__union_ScheduleType_(soap, "-union-ScheduleType", &items.back(), "-ns2:union-ScheduleType"))
            break;
        ++n;
    }
    int e = soap->error;
    if (n > 0)
    {
        if (!(a->__union_ScheduleType_ = soap_cs_new___ns2__union_ScheduleType_(soap, n)))
            return (___ns2__union_ScheduleType_*)r7_eom(soap);
        for (int i = 0; i < n; ++i)
            a->__union_ScheduleType_[i] = items[i];
    }
    a->__size_union_ScheduleType_ = n;
    soap->error = e;
    if (n > 0 && (e == SOAP_TAG_MISMATCH || e == SOAP_OK))
    {
        soap->error = SOAP_OK;
        return a;
    }
    if (e == SOAP_NO_TAG)
        return a;
    return NULL;
}

std::vector<ns2__AdTimeBlockType*>** soap_cs_in_PointerTostd__vectorTemplateOfPointerTons2__AdTimeBlockType(soap_cs* soap, const char* tag, std::vector<ns2__AdTimeBlockType*>** a, const char* type)
{
    if (soap_cs_element_begin_in(soap, tag, 1, NULL))
        return NULL;
    soap_cs_revert(soap);
    if (!a && !(a = (std::vector<ns2__AdTimeBlockType*>**)soap_cs_malloc(soap, sizeof(std::vector<ns2__AdTimeBlockType*>*))))
        return (std::vector<ns2__AdTimeBlockType*>**)r7_eom(soap);
    if (!(*a = soap_cs_in_std__vectorTemplateOfPointerTons2__AdTimeBlockType(soap, tag, *a, type)))
        return NULL;
    return a;
}

_ns2__union_ScheduleType* soap_cs_in__ns2__union_ScheduleType(soap_cs* soap, int* choice, _ns2__union_ScheduleType* a)
{
    soap->error = SOAP_TAG_MISMATCH;
    a->ns2__AdTimeBlock = NULL;
    if (soap_cs_in_PointerTostd__vectorTemplateOfPointerTons2__AdTimeBlockType(soap, "ns2:AdTimeBlock", &a->ns2__AdTimeBlock, "ns2:AdTimeBlockType"))
    {
        *choice = 1;
        return a;
    }
    if (soap->error == SOAP_TAG_MISMATCH && soap_cs_in____ns2__union_ScheduleType_(soap, "-union-ScheduleType", &a->__union_ScheduleType_, NULL))
    {
        *choice = 2;
        return a;
    }
    *choice = 0;
    if (!soap->error)
        soap->error = SOAP_TAG_MISMATCH;
    return NULL;
}
''')


def default_parts(cls):
    fields = []
    for part in cls.parts:
        fields += part
    fields += cls.extra_defaults
    seen = set(f[1] for f in fields)
    for a in cls.attrs:
        form, member = a[0], a[2]
        if member in seen:
            continue
        seen.add(member)
        if form in ('ostr', 'oval'):
            fields.append(('null', member))
        elif form == 'rstr':
            fields.append(('str', member))
        elif form == 'rval':
            fields.append(('zero', member) if a[3] != 'bool' else ('false', member))
        elif form == 'dval':
            fields.append(('val', member, a[4]))
    for ch in cls.children:
        if ch[0] == 'vec' and ch[3] not in seen:
            seen.add(ch[3])
            fields.append(('vecm', ch[3], ch[4]))
        elif ch[0] == 'ptr' and ch[3] not in seen:
            seen.add(ch[3])
            fields.append(('null', ch[3]))
    if cls.text:
        fields.append(('str', '__item'))
    return fields


def emit_default(o, cls):
    o.append('void %s::soap_cs_default(soap_cs* soap)' % cls.name)
    o.append('{')
    o.append('    this->soap = soap;')
    for f in default_parts(cls):
        kind, m = f[0], f[1]
        if kind == 'null':
            o.append('    this->%s = NULL;' % m)
        elif kind == 'zero':
            o.append('    this->%s = 0;' % m)
        elif kind == 'false':
            o.append('    this->%s = false;' % m)
        elif kind == 'str':
            o.append('    soap_cs_default_std__string(soap, &this->%s);' % m)
        elif kind == 'val':
            o.append('    this->%s = %s;' % (m, f[2]))
        elif kind == 'vecm':
            o.append('    soap_cs_default_std__vectorTemplateOfPointerTo%s(soap, &this->%s);' % (f[2], m))
    o.append('}')
    o.append('')


def emit_value_pointer(o, v):
    suffix, ctype, vtid, ptid, tname = v
    fn = 'soap_cs_in_PointerTo' + suffix
    o.append('%s** %s(soap_cs* soap, const char* tag, %s** a, const char* type)' % (ctype, fn, ctype))
    o.append('{')
    o.append('    if (soap_cs_element_begin_in(soap, tag, 1, NULL))')
    o.append('        return NULL;')
    o.append('    if (!a && !(a = (%s**)soap_cs_malloc(soap, sizeof(%s*))))' % (ctype, ctype))
    o.append('        return (%s**)r7_eom(soap);' % ctype)
    o.append('    *a = NULL;')
    o.append("    if (!soap->null && *soap->href != '#')")
    o.append('    {')
    o.append('        soap_cs_revert(soap);')
    o.append('        if (!(*a = soap_cs_in_%s(soap, tag, NULL, type)))' % suffix)
    o.append('            return NULL;')
    o.append('        return a;')
    o.append('    }')
    o.append('    a = (%s**)soap_cs_id_lookup(soap, soap->href, (void**)a, %d, sizeof(%s), 0);' % (ctype, vtid, ctype))
    o.append('    if (soap->body && soap_cs_element_end_in(soap, tag))')
    o.append('        return NULL;')
    o.append('    return a;')
    o.append('}')
    o.append('')


def emit_getelement(o):
    o.append('void* soap_cs_getelement(soap_cs* soap, int* type)')
    o.append('{')
    o.append('    if (soap_cs_peek_element(soap))')
    o.append('        return NULL;')
    o.append('    int t = 0;')
    o.append('    if (*soap->id)')
    o.append('        t = soap_cs_lookup_type(soap, soap->id);')
    o.append('    if (!t && *soap->href)')
    o.append('        t = soap_cs_lookup_type(soap, soap->href);')
    o.append('    *type = t;')
    o.append('    switch (t)')
    o.append('    {')
    # table path
    for s, tid, name in SIMPLE_NAMES:
        o.append('    case %d:' % tid)
        o.append('        return soap_cs_in_%s(soap, NULL, NULL, %s);' % (s, q(name)))
    for s, tid, name in TEXT_NAMES:
        o.append('    case %d:' % tid)
        o.append('        return soap_cs_in_%s(soap, NULL, NULL, %s);' % (s, q(name)))
    o.append('    case 3:')
    o.append('    {')
    o.append('        char** s = soap_cs_in_string(soap, NULL, NULL, "xsd:string");')
    o.append('        return s ? *s : NULL;')
    o.append('    }')
    for c in CLASSES:
        o.append('    case %d:' % c.tid)
        o.append('        return soap_cs_in_%s(soap, NULL, NULL, %s);' % (c.name, q(c.xml)))
    o.append('    case 85:')
    o.append('        return soap_cs_in____ns2__union_ScheduleType_(soap, NULL, NULL, ":ns2--union-ScheduleType");')
    for cname, ptid in sorted(POINTERS.items(), key=lambda x: x[1]):
        o.append('    case %d:' % ptid)
        o.append('        return soap_cs_in_PointerTo%s(soap, NULL, NULL, %s);' % (cname, q(BYNAME[cname].xml)))
    for v in VALUE_POINTERS:
        o.append('    case %d:' % v[3])
        o.append('        return soap_cs_in_PointerTo%s(soap, NULL, NULL, %s);' % (v[0], q(v[4])))
    o.append('    default:')
    o.append('        break;')
    o.append('    }')
    # name path
    o.append('    const char* name = *soap->type ? soap->type : soap->tag;')
    for s, tid, name in SIMPLE_NAMES:
        o.append('    if (!soap_cs_match_tag(soap, name, %s))' % q(name))
        o.append('    {')
        o.append('        *type = %d;' % tid)
        o.append('        return soap_cs_in_%s(soap, NULL, NULL, NULL);' % s)
        o.append('    }')
    for c in sorted(CLASSES, key=lambda c: -c.tid):
        o.append('    if (!soap_cs_match_tag(soap, name, %s))' % q(c.xml))
        o.append('    {')
        o.append('        *type = %d;' % c.tid)
        o.append('        return soap_cs_in_%s(soap, NULL, NULL, NULL);' % c.name)
        o.append('    }')
    for s, tid, name in TEXT_NAMES:
        o.append('    if (!soap_cs_match_tag(soap, name, %s))' % q(name))
        o.append('    {')
        o.append('        *type = %d;' % tid)
        o.append('        return soap_cs_in_%s(soap, NULL, NULL, NULL);' % s)
        o.append('    }')
    o.append('    if (!soap_cs_match_tag(soap, name, ":ns2--union-ScheduleType"))')
    o.append('    {')
    o.append('        *type = 85;')
    o.append('        return soap_cs_in____ns2__union_ScheduleType_(soap, NULL, NULL, NULL);')
    o.append('    }')
    elems = []
    for c in CLASSES:
        for e in (c.elem or []):
            elems.append((e[1], e[0], e[2]))
    for tid, tag, ename in sorted(elems, reverse=True):
        o.append('    if (!soap_cs_match_tag(soap, soap->tag, %s))' % q(tag))
        o.append('    {')
        o.append('        *type = %d;' % tid)
        o.append('        return soap_cs_in__%s(soap, NULL, NULL, NULL);' % ename)
        o.append('    }')
    o.append('    if (!soap_cs_match_tag(soap, soap->tag, "xsd:QName"))')
    o.append('    {')
    o.append('        *type = 5;')
    o.append('        char** s = soap_cs_in__QName(soap, NULL, NULL, NULL);')
    o.append('        return s ? *s : NULL;')
    o.append('    }')
    o.append('    soap->error = SOAP_TAG_MISMATCH;')
    o.append('    return NULL;')
    o.append('}')
    o.append('')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    o = ['// Generated by gen_readers.py from its class table: the class readers, the',
         '// global-element readers (same table), pointer, vector, run and choice readers,',
         '// the soap_cs_default members and the element dispatch.',
         '#include "gsoapgenerated/readers/soapReaderSupport.h"',
         '',
         '#include <new>',
         '#include <vector>',
         '']
    # forward declarations of the static run helpers
    for item in ('ActivationBaseType', 'ListType'):
        o.append('static int r7_run_%s(soap_cs* soap, int* size, __ns2__%s_sequence** array);' % (item, item))
    o.append('')
    for c in CLASSES:
        if c.text:
            emit_text_reader(o, c)
        else:
            emit_reader(o, c)
            for e in (c.elem or []):
                emit_reader(o, c, e)
        if c.name not in MODEL_DEFAULTS:
            emit_default(o, c)
        for e in (c.elem or []):
            o.append('void soap_cs_default__%s(soap_cs* soap, %s* a)' % (e[2], c.name))
            o.append('{')
            o.append('    a->%s::soap_cs_default(soap);' % c.name)
            o.append('}')
            o.append('')
    for cname in POINTERS:
        emit_pointer_reader(o, cname)
    for ec in VECTORS:
        emit_vector(o, ec)
        vt = 'std::vector<%s*>' % ec
        if ec == 'ns2__AdTimeBlockType':
            continue  # its default belongs to the document model
        o.append('void soap_cs_default_std__vectorTemplateOfPointerTo%s(soap_cs* soap, %s* a)' % (ec, vt))
        o.append('{')
        o.append('    (void)soap;')
        o.append('    %s().swap(*a);' % vt)
        o.append('}')
        o.append('')
    for item in ('ActivationBaseType', 'ListType'):
        emit_run_and_choice(o, item)
    emit_schedule_run(o)
    for v in VALUE_POINTERS:
        emit_value_pointer(o, v)
    emit_getelement(o)
    with open(os.path.join(out, 'soapReadersGenerated.cpp'), 'w') as f:
        f.write('\n'.join(o))


if __name__ == '__main__':
    main()
