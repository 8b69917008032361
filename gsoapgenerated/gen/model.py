# Data model of the schedule, zones and alert-schedule document binding.
#
# Every type of the three documents has a fixed type number.  gen_binding.py
# turns this table into the class declarations (soapStub.h), the function
# declarations (soapH.h), the type-number header (SoapTypeNumbers.h) and the
# life-cycle and writer code (soapC_*.cpp).

# ---------------------------------------------------------------- value types
# name: (number, C++ type, schema name, pointer type number or None, kind)
# kind: 'sint' signed number, 'uint' unsigned number, 'bool', 'enum', 'str'
#       (std::string based), 'cstr' (char* text)
VALUES = [
    ('int',                          1,  'int32_t',         'xsd:int',                     66,   'sint'),
    ('byte',                         2,  'char',          'xsd:byte',                    None, 'sint'),
    ('string',                       3,  'char*',         'xsd:string',                  None, 'cstr'),
    ('_QName',                       5,  'char*',         'xsd:QName',                   None, 'cstr'),
    ('std__string',                  7,  'std::string',   'xsd:string',                  73,   'str'),
    ('xsd__date',                    8,  'xsd__date',     'xsd:date',                    121,  'str'),
    ('xsd__decimal',                 9,  'xsd__decimal',  'xsd:decimal',                 76,   'str'),
    ('xsd__duration',                10, 'xsd__duration', 'xsd:duration',                125,  'str'),
    ('xsd__time',                    11, 'xsd__time',     'xsd:time',                    122,  'str'),
    ('unsignedInt',                  45, 'uint32_t',      'xsd:unsignedInt',             126,  'uint'),
    ('long',                         46, 'int32_t',       'xsd:long',                    None, 'sint'),
    ('unsignedLong',                 47, 'uint32_t',      'xsd:unsignedLong',            None, 'uint'),
    ('ns2__blankPriority',           48, 'ns2__blankPriority', 'ns2:blankPriority',      123,  'uint'),
    ('ns2__moyType',                 49, 'ns2__moyType',  'ns2:moyType',                 None, 'uint'),
    ('ns2__domType',                 50, 'ns2__domType',  'ns2:domType',                 None, 'uint'),
    ('ns2__dowType',                 51, 'ns2__dowType',  'ns2:dowType',                 None, 'uint'),
    ('ns2__dimmingModeType',         52, 'ns2__dimmingModeType', 'ns2:dimmingModeType',  130,  'enum'),
    ('ns2__percentageType',          53, 'ns2__percentageType', 'ns2:percentageType',    131,  'uint'),
    ('ns2__fileIdType',              54, 'ns2__fileIdType', 'ns2:fileIdType',            132,  'uint'),
    ('ns2__uniqueFileNameType',      55, 'ns2__uniqueFileNameType', 'ns2:uniqueFileNameType', 133, 'str'),
    ('ns2__activationPriorityType',  56, 'ns2__activationPriorityType', 'ns2:activationPriorityType', 127, 'str'),
    ('ns2__blankMode',               57, 'ns2__blankMode', 'ns2:blankMode',              124,  'enum'),
    ('ns2__playListIdType',          58, 'ns2__playListIdType', 'ns2:playListIdType',    128,  'str'),
    ('ns2__idType',                  59, 'ns2__idType',   'ns2:idType',                  115,  'str'),
    ('ns2__filePriority',            60, 'ns2__filePriority', 'ns2:filePriority',        129,  'enum'),
    ('bool',                         72, 'bool',          'xsd:boolean',                 116,  'bool'),
    ('short',                        74, 'short',         'xsd:short',                   75,   'sint'),
    ('_ns4__altType_df',             77, '_ns4__altType_df', 'ns4:altType-df',           None, 'enum'),
]
VALUE = {v[0]: v for v in VALUES}

# Runtime number writer per value kind (by value name).
NUM_WRITER = {
    'int': 'soap_cs_outint', 'byte': 'soap_cs_outbyte', 'short': 'soap_cs_outshort',
    'long': 'soap_cs_outlong', 'unsignedInt': 'soap_cs_outunsignedInt',
}
# 2s text function per value name (attributes)
def to_s(vname):
    if vname in ('int', 'long'):
        return 'soap_cs_int2s'
    if vname == 'short':
        return 'soap_cs_short2s'
    if vname == 'byte':
        return 'soap_cs_byte2s'
    if vname == 'unsignedInt':
        return 'soap_cs_unsignedInt2s'
    if vname == 'bool':
        return 'soap_cs_bool2s'
    k = VALUE[vname][5]
    if k == 'uint':
        return 'soap_cs_unsignedLong2s'
    if k == 'enum':
        return 'soap_cs_' + vname + '2s'
    raise KeyError(vname)

ENUMS = {
    'ns2__filePriority': [(0, 'low'), (1, 'medium'), (2, 'high')],
    'ns2__blankMode': [(0, 'immediate'), (1, 'finishcurrent'), (2, 'finishplaylist'), (3, 'standby')],
    'ns2__dimmingModeType': [(0, 'automatic'), (1, 'manual')],
    '_ns4__altType_df': [(0, 'False'), (1, 'True')],
}

# -------------------------------------------------------------------- members
# Attribute: ('attr', name, value type name, required, xml name)
#   required -> value member, optional -> pointer member
# Child pointer: ('ptr', name, class, tag, type name given to the writer)
# Child vector: ('vec', name, class, tag)
# Run: ('run', owner) for ListType / ActivationBaseType
# Choice of the schedule root: ('choice',)
# Text content: ('text', name)
# Ownership flags of the play file: ('flag', name, member)
def A(name, vtype, required=False, xml=None):
    return ('attr', name, vtype, required, xml or name)

def P(name, cls, tag, wtype):
    return ('ptr', name, cls, tag, wtype)

def V(name, cls, tag):
    return ('vec', name, cls, tag)

META = V('ns2__Meta', 'ns2__NameValuePairType', 'ns2:Meta')
PROPS = P('ns2__Properties', 'ns2__PropertiesType', 'ns2:Properties', 'ns2:PropertiesType')
DEFAULT = P('ns2__Default', 'ns2__ActivationBaseType', 'ns2:Default', 'ns2:ActivationBaseType')

MASKS = [A('dow', 'ns2__dowType', True), A('dom', 'ns2__domType', True), A('moy', 'ns2__moyType', True)]

# name: dict(num, base, bound, members (own, declaration order), ptr, vec,
#            elements [(binding name, number, element tag)], poly [(schema, class)],
#            default_mine (our soap_cs_default member))
CLASSES = {}
ORDER = []

def C(name, num, base=None, members=(), ptr=None, vec=None, elements=(), poly=(), bound=None,
      default_mine=False, soap=True):
    if bound is None:
        bound = base is not None or name == 'ns2__ScheduleBaseType'
    CLASSES[name] = dict(name=name, num=num, base=base, members=list(members), ptr=ptr, vec=vec,
                         elements=list(elements), poly=list(poly), bound=bound,
                         default_mine=default_mine, soap=soap,
                         schema=name.replace('__', ':', 1))
    ORDER.append(name)

C('ns2__ScheduleBaseType', 12, members=[META, PROPS], bound=True, default_mine=True,
  poly=[('ns2:ScheduleType', 'ns2__ScheduleType'), ('ns2:ListsType', 'ns2__ListsType'),
        ('ns2:ListType', 'ns2__ListType'), ('ns2:ActivationBaseType', 'ns2__ActivationBaseType'),
        ('ns2:SlotType', 'ns2__SlotType'), ('ns2:AdTimeBlockType', 'ns2__AdTimeBlockType'),
        ('ns2:EventType', 'ns2__EventType'), ('ns2:BlankType', 'ns2__BlankType'),
        ('ns2:FrequencyType', 'ns2__FrequencyType'), ('ns2:InputType', 'ns2__InputType'),
        ('ns2:TimeSpanType', 'ns2__TimeSpanType'), ('ns2:TimeBlockType', 'ns2__TimeBlockType'),
        ('ns2:PlayFileType', 'ns2__PlayFileType'), ('ns2:DimmingType', 'ns2__DimmingType'),
        ('ns2:ListRefType', 'ns2__ListRefType'), ('ns2:VideoInputType', 'ns2__VideoInputType'),
        ('ns2:AudioInputType', 'ns2__AudioInputType'), ('ns2:StopFileType', 'ns2__StopFileType'),
        ('ns2:DeleteFileType', 'ns2__DeleteFileType'), ('ns2:OutputType', 'ns2__OutputType'),
        ('ns2:CommTimeoutType', 'ns2__CommTimeoutType'), ('ns2:SubSlotType', 'ns2__SubSlotType')])
C('ns2__MinHoldTimeType', 13, members=[A('dur', 'xsd__duration', True), A('tp', 'int')],
  ptr=97, default_mine=True)
C('ns2__ScheduleType', 14, 'ns2__ScheduleBaseType',
  members=[('choice',),
           P('ns2__Lists', 'ns2__ListsType', 'ns2:Lists', 'ns2:ListsType'),
           DEFAULT,
           P('ns2__MinHoldTime', 'ns2__MinHoldTimeType', 'ns2:MinHoldTime', 'ns2:MinHoldTimeType'),
           A('ver', 'std__string'), A('scf', 'int'), A('pcf', 'int')],
  elements=[('_ns2__Schedule', 134, 'ns2:Schedule')])
C('ns2__PropertiesType', 15, members=[V('ns2__Property', 'ns2__NameValuePairType', 'ns2:Property')],
  ptr=63, elements=[('_ns2__Properties', 135, 'ns2:Properties')])
C('ns2__NameValuePairType', 16, members=[A('name', 'std__string', True), A('value', 'std__string', True)],
  ptr=61, vec=62, elements=[('_ns2__Property', 136, 'ns2:Property'), ('_ns2__Meta', 137, 'ns2:Meta')])
C('ns2__ListsType', 17, 'ns2__ScheduleBaseType', members=[V('ns2__List', 'ns2__ListType', 'ns2:List')],
  ptr=95, elements=[('_ns2__Lists', 138, 'ns2:Lists')])
C('ns2__ListType', 18, 'ns2__ScheduleBaseType',
  members=[('run', 'ListType'), DEFAULT, A('lid', 'ns2__idType', True), A('epr', 'std__string'),
           A('aeb', 'bool', True), A('tag', 'std__string')],
  ptr=98, vec=99, elements=[('_ns2__List', 139, 'ns2:List')])
C('ns2__BlankType', 19, 'ns2__EventType',
  members=[A('pri', 'ns2__blankPriority'), A('mode', 'ns2__blankMode'), A('cpl', 'bool')],
  ptr=101, elements=[('_ns2__Blank', 140, 'ns2:Blank')])
ACT_POLY = [('ns2:FrequencyType', 'ns2__FrequencyType'), ('ns2:InputType', 'ns2__InputType'),
            ('ns2:TimeSpanType', 'ns2__TimeSpanType'), ('ns2:TimeBlockType', 'ns2__TimeBlockType'),
            ('ns2:CommTimeoutType', 'ns2__CommTimeoutType'), ('ns2:SubSlotType', 'ns2__SubSlotType')]
C('ns2__ActivationBaseType', 20, 'ns2__ScheduleBaseType',
  members=[('run', 'ActivationBaseType'), DEFAULT, A('aid', 'std__string'), A('excl', 'bool')],
  ptr=96, elements=[('_ns2__Default', 149, 'ns2:Default')], poly=ACT_POLY)
C('ns2__FrequencyType', 21, 'ns2__ActivationBaseType',
  members=[A('interval', 'std__string'), A('ttl', 'std__string')],
  ptr=87, elements=[('_ns2__Frequency', 141, 'ns2:Frequency')],
  poly=[('ns2:CommTimeoutType', 'ns2__CommTimeoutType')])
C('ns2__CommTimeoutType', 22, 'ns2__FrequencyType', members=[],
  ptr=88, elements=[('_ns2__CommTimeout', 142, 'ns2:CommTimeout')])
C('ns2__InputType', 23, 'ns2__ActivationBaseType',
  members=[A('low', 'int'), A('high', 'int'), A('ttl', 'std__string'), A('port', 'std__string')],
  ptr=89, elements=[('_ns2__Input', 143, 'ns2:Input')])
C('ns2__TimeSpanType', 24, 'ns2__ActivationBaseType',
  members=[A('sdt', 'std__string'), A('edt', 'std__string'), A('tp', 'int')] + MASKS,
  ptr=90, elements=[('_ns2__TimeSpan', 144, 'ns2:TimeSpan')],
  poly=[('ns2:SubSlotType', 'ns2__SubSlotType')])
C('ns2__TimeBlockType', 25, 'ns2__ActivationBaseType',
  members=[A('sd', 'std__string'), A('ed', 'std__string'), A('st', 'std__string'),
           A('et', 'std__string'), A('tp', 'int')] + MASKS,
  ptr=91, elements=[('_ns2__TimeBlock', 145, 'ns2:TimeBlock')])
C('ns2__SlotType', 26, 'ns2__ScheduleBaseType',
  members=[V('ns2__SubSlot', 'ns2__SubSlotType', 'ns2:SubSlot'), A('sid', 'ns2__idType', True),
           A('exp', 'int', True)],
  ptr=119, vec=120, elements=[('_ns2__Slot', 146, 'ns2:Slot')])
C('ns2__SubSlotType', 27, 'ns2__TimeSpanType',
  members=[A('exp', 'int', True), A('sid', 'ns2__idType', True), A('pct', 'std__string'),
           A('tp', 'int')],
  ptr=117, vec=118, elements=[('_ns2__SubSlot', 147, 'ns2:SubSlot')])
C('ns2__AdTimeBlockType', 28, 'ns2__ScheduleBaseType',
  members=[V('ns2__Slot', 'ns2__SlotType', 'ns2:Slot'), A('msd', 'xsd__duration', True),
           A('sd', 'std__string'), A('ed', 'std__string'), A('st', 'std__string'),
           A('et', 'std__string'), A('atbid', 'ns2__idType', True), A('tp', 'int')] + MASKS,
  ptr=82, vec=83, elements=[('_ns2__AdTimeBlock', 148, 'ns2:AdTimeBlock')])
C('ns2__PlayFileType', 29, 'ns2__EventType',
  members=[DEFAULT, A('fid', 'ns2__fileIdType', True), A('ufn', 'ns2__uniqueFileNameType', True),
           A('fs', 'unsignedInt'), A('fh', 'std__string'), A('dur', 'std__string'),
           A('ap', 'std__string'), A('nrt', 'unsignedInt'), A('plid', 'std__string'),
           A('fp', 'ns2__filePriority'), A('edt', 'std__string'), A('mle', 'std__string'),
           A('tp', 'int'), A('tn', 'std__string'), A('tdir', 'std__string'), A('tdur', 'std__string'),
           ('flag', 'ownsEdt', 'edt'), ('flag', 'ownsFh', 'fh'), ('flag', 'ownsFs', 'fs'),
           ('flag', 'ownsMle', 'mle'), ('flag', 'ownsDur', 'dur'), ('flag', 'ownsTn', 'tn'),
           ('flag', 'ownsTdir', 'tdir'), ('flag', 'ownsTdur', 'tdur')],
  ptr=102, elements=[('_ns2__PlayFile', 150, 'ns2:PlayFile')])
C('ns2__DimmingType', 30, 'ns2__EventType',
  members=[A('mode', 'ns2__dimmingModeType'), A('value', 'ns2__percentageType')],
  ptr=103, elements=[('_ns2__Dimming', 151, 'ns2:Dimming')])
C('ns2__ListRefType', 31, 'ns2__EventType', members=[A('lid', 'ns2__idType', True)],
  ptr=104, elements=[('_ns2__ListRef', 152, 'ns2:ListRef')])
C('ns2__VideoInputType', 32, 'ns2__EventType', members=[A('src', 'std__string', True)],
  ptr=105, elements=[('_ns2__VideoInput', 153, 'ns2:VideoInput')])
C('ns2__AudioInputType', 33, 'ns2__EventType', members=[A('src', 'std__string', True)],
  ptr=106, elements=[('_ns2__AudioInput', 154, 'ns2:AudioInput')])
C('ns2__StopFileType', 34, 'ns2__EventType',
  members=[A('plid', 'std__string'), A('fid', 'ns2__fileIdType', True),
           A('ufn', 'ns2__uniqueFileNameType', True)],
  ptr=107, elements=[('_ns2__StopFile', 155, 'ns2:StopFile')])
C('ns2__DeleteFileType', 35, 'ns2__EventType',
  members=[A('fid', 'ns2__fileIdType'), A('ufn', 'ns2__uniqueFileNameType')],
  ptr=108, elements=[('_ns2__DeleteFile', 156, 'ns2:DeleteFile')])
C('ns2__OutputType', 36, 'ns2__EventType',
  members=[A('port', 'std__string'), A('on', 'std__string'), A('off', 'std__string')],
  ptr=109, elements=[('_ns2__Output', 157, 'ns2:Output')])
C('ns2__EventType', 37, 'ns2__ScheduleBaseType', members=[A('eid', 'std__string')], default_mine=True,
  poly=[('ns2:BlankType', 'ns2__BlankType'), ('ns2:PlayFileType', 'ns2__PlayFileType'),
        ('ns2:DimmingType', 'ns2__DimmingType'), ('ns2:ListRefType', 'ns2__ListRefType'),
        ('ns2:VideoInputType', 'ns2__VideoInputType'), ('ns2:AudioInputType', 'ns2__AudioInputType'),
        ('ns2:StopFileType', 'ns2__StopFileType'), ('ns2:DeleteFileType', 'ns2__DeleteFileType'),
        ('ns2:OutputType', 'ns2__OutputType')])
C('ns3__ZoneType', 38, members=[('text', '__item'), A('id', 'std__string', True)], ptr=67, vec=68,
  default_mine=True)
C('ns3__InterruptType', 39, members=[('text', '__item'), A('zoneId', 'std__string')], ptr=69, vec=70,
  default_mine=True)
C('ns3__FileUpdatesType', 40, members=[('text', '__item')], ptr=71, default_mine=True)
C('ns3__ZonesType', 41,
  members=[META, P('ns2__Properties', 'ns2__PropertiesType', 'ns2:Properties', ''),
           V('ns3__Zone', 'ns3__ZoneType', 'ns3:Zone'),
           V('ns3__Interrupt', 'ns3__InterruptType', 'ns3:Interrupt'),
           P('ns3__FileUpdates', 'ns3__FileUpdatesType', 'ns3:FileUpdates', 'ns3:FileUpdatesType'),
           A('allZonesIncluded', 'bool', True), A('propertiesVersion', 'int'),
           A('interruptScheduleVersion', 'int')],
  ptr=162, elements=[('_ns3__Zones', 158, 'ns3:Zones')])
C('ns4__pltType', 42,
  members=[A('po', 'int', True), A('pid', 'int', True), A('mid', 'int', True), A('fs', 'int', True),
           A('fn', 'std__string', True), A('fh', 'std__string', True), A('ed', 'std__string'),
           A('dur', 'xsd__decimal', True), A('mle', 'std__string')],
  ptr=80, vec=81, elements=[('_ns4__plt', 159, 'ns4:plt')])
C('ns4__altType', 43,
  members=[A('sd', 'std__string', True), A('ri', 'short'), A('rdur', 'std__string'),
           A('pid', 'int', True), A('edur', 'std__string'), A('ed', 'std__string', True),
           A('df', '_ns4__altType_df', True), A('atid', 'int', True), A('apm', 'byte', True),
           A('aeid', 'int', True)],
  ptr=78, vec=79, elements=[('_ns4__alt', 160, 'ns4:alt')])
C('ns4__GetAlertsResponseType', 44,
  members=[V('ns4__alt', 'ns4__altType', 'ns4:alt'), V('ns4__plt', 'ns4__pltType', 'ns4:plt'),
           A('gdt', 'std__string')],
  ptr=163, elements=[('_ns4__GetAlertsResponse', 161, 'ns4:GetAlertsResponse')])

# Run-item classes: number, pointer number, union type, selector member, union member
RUNITEMS = {
    '__ns2__union_ScheduleType_': dict(num=86, ptr=93, union='_ns2__union_ScheduleType_',
                                       sel='__union_ScheduleType_', mem='union_ScheduleType_'),
    '__ns2__ListType_sequence': dict(num=100, ptr=111, union='_ns2__union_ListType',
                                     sel='__union_ListType', mem='union_ListType'),
    '__ns2__ActivationBaseType_sequence': dict(num=112, ptr=114, union='_ns2__union_ActivationBaseType',
                                               sel='__union_ActivationBaseType', mem='union_ActivationBaseType'),
}

# The fourteen choices of a list or activation run (selector, member, class, element)
RUN_CHOICES = [
    (1, 'ns2__Frequency', 'ns2__FrequencyType', 'ns2:Frequency'),
    (2, 'ns2__CommTimeout', 'ns2__CommTimeoutType', 'ns2:CommTimeout'),
    (3, 'ns2__Input', 'ns2__InputType', 'ns2:Input'),
    (4, 'ns2__TimeSpan', 'ns2__TimeSpanType', 'ns2:TimeSpan'),
    (5, 'ns2__TimeBlock', 'ns2__TimeBlockType', 'ns2:TimeBlock'),
    (6, 'ns2__Blank', 'ns2__BlankType', 'ns2:Blank'),
    (7, 'ns2__PlayFile', 'ns2__PlayFileType', 'ns2:PlayFile'),
    (8, 'ns2__Dimming', 'ns2__DimmingType', 'ns2:Dimming'),
    (9, 'ns2__ListRef', 'ns2__ListRefType', 'ns2:ListRef'),
    (10, 'ns2__VideoInput', 'ns2__VideoInputType', 'ns2:VideoInput'),
    (11, 'ns2__AudioInput', 'ns2__AudioInputType', 'ns2:AudioInput'),
    (12, 'ns2__StopFile', 'ns2__StopFileType', 'ns2:StopFile'),
    (13, 'ns2__DeleteFile', 'ns2__DeleteFileType', 'ns2:DeleteFile'),
    (14, 'ns2__Output', 'ns2__OutputType', 'ns2:Output'),
]
SCHEDULE_CHOICES = RUN_CHOICES[:5]

UNIONS = {
    '_ns2__union_ScheduleType_': SCHEDULE_CHOICES,
    '_ns2__union_ListType': RUN_CHOICES,
    '_ns2__union_ActivationBaseType': RUN_CHOICES,
}

# Vector types: number -> element class
VECTORS = {c['vec']: n for n, c in CLASSES.items() if c['vec']}

# Every creatable number (class, element, string, vector, run item, record)
RECORDS = {'___ns2__union_ScheduleType_': 85, '__ns1__GetZonedSchedule': 166}


def chain(name):
    """Class and its bases, most derived first."""
    out = []
    while name:
        out.append(CLASSES[name])
        name = CLASSES[name]['base']
    return out


def all_members(name):
    """Every member, base class first (declaration order of the object)."""
    out = []
    for c in reversed(chain(name)):
        out.extend(c['members'])
    return out


def derived_all(name):
    out = []
    for n in ORDER:
        b = CLASSES[n]['base']
        while b:
            if b == name:
                out.append(n)
                break
            b = CLASSES[b]['base']
    return out
