"""The model check's generator: from a seed, which action comes at each step
and the random stream it draws its choices from.  Nothing here looks at the
board: a session's actions follow from its seed alone, so a session replayed
from its seed does the same actions even where an answer came otherwise, and
`plan()` lists them without a board.

Every step draws from streams of its own, seeded by the seed and the step:
the main action ("%d/%d"), one more action before it now and then
("%d/%d/more"), one of the later actions after it now and then
("%d/%d/new"); an action added later draws from a new stream, so that the
steps of earlier sessions of a seed stay what they were.
"""

import random

# The main actions and their weights.
ACTIONS = (("a_send", 8), ("a_delete", 4), ("a_rename", 3), ("a_retrieve", 2), ("a_dimming", 3),
           ("a_modes", 3), ("a_restart_mode", 1), ("a_playlist", 3), ("a_shows", 1), ("a_message_on_screen", 2),
           ("a_config", 1), ("a_power_cut", 3), ("a_clean_restart", 1))
# One more action before a step (MORE_RATE), with the fake services more of them.
MORE = (("a_console", 3), ("a_cut_in_repairs", 2))
MORE_SERVICES = (("a_content", 3), ("a_update", 1))
MORE_RATE = 0.12
# A schedule in place of the main action (SCHEDULE_RATE): the content
# service brings it where the fake services run.
SCHEDULE_RATE = 0.04
# One of the later actions after a step (NEW_RATE).
NEW = (("a_damage", 3), ("a_hand_edit", 3), ("a_ertd", 1), ("a_send_reset", 2))
NEW_SERVICES = (("a_update_fault", 2),)
NEW_RATE = 0.1
DIAG_RATE = 0.2  # of the later actions with the fake services, drawn apart
# The actions of later rounds, in groups: (name, rate, actions, more actions
# with the fake services).  A group draws from a stream of its own
# ("%d/%d/<name>") after the step's other actions, so that adding a group
# leaves every action a seed drew before as it was.  Its steps are labelled
# "  7/<name>".
GROUPS = (
    # An earlier LOG.XML.NEW joined at the start; the console's remount.
    ("log", 0.03, (("a_log_join", 3), ("a_remount", 2)), ()),
    # Display modes kept across starts, deletes of files held open and of
    # the message on screen.
    ("ops", 0.08, (("a_mode_across_starts", 3), ("a_delete_held", 3), ("a_delete_on_screen", 2)), ()),
    # Cards the firmware must handle with care: read errors, deep folders,
    # crossed folders, shared clusters, the event log's chain met.
    ("card", 0.05, (("a_read_error", 4), ("a_deep_tree", 1), ("a_crossed_folder", 2), ("a_shared_file", 2),
                    ("a_log_meets", 1)), (("a_runtime_log_meets", 1),)),
    # A card left for a check for board hours under the loads that rewrite
    # files; the update client's download on such cards.
    ("hours", 0.02, (("a_hours_load", 1),), (("a_hours_update_partial", 1), ("a_hours_update_locked", 1))),
    # The system files the controller keeps in flash and mirrors to the
    # card: the translation table sent, a start, sent again.
    ("sysfiles", 0.03, (("a_system_files", 1),), ()),
    # A nearly full card that needs a check, a chain only the second FAT
    # links: the room the controller reports.
    ("room", 0.02, (("a_card_room", 1),), ()),
    # The identity and the device key sent into flash without the card,
    # starts with and without it while flash is nearly full.
    ("hold", 0.02, (("a_stale_hold", 1),), ()),
    # The identity, the device key and the playlist sent by both names in
    # every card state, card swaps as a service visit makes them, a read
    # that fails at one start, the key got with the password.
    ("mirror", 0.03, (("a_identity_sends", 4), ("a_card_swap", 4), ("a_read_fails_once", 2), ("a_key_get", 1)),
     ()),
    # A met folder's entry sharing a chain with a file outside, deleted and
    # replaced; a folder only the second FAT links on, sent into.
    ("folders", 0.02, (("a_met_folder_shared", 1), ("a_torn_folder", 1)), ()),
    # Runs on a card that takes no writes: its room, the log, CONFIG.XML
    # got and uploaded; an update whose restart meets such a card.
    ("nowrite", 0.02, (("a_no_write_run", 2),), (("a_update_no_write", 2),)),
    # The settings file sent by both names in the card states (mirror.py).
    ("settings", 0.01, (("a_system_xml_sends", 1),), ()),
)
LOG_LIMITS = (2000, 3000, 5000, 100000)


class Step:
    """One action of a session: its label in the session log ("  7",
    "  7+", "  7*"), the action's method name, and the stream it draws its
    choices from."""

    def __init__(self, label, action, rng):
        self.label, self.action, self.rng = label, action, rng

    def __repr__(self):
        return "Step(%s, %s)" % (self.label.strip(), self.action)


def with_services(seed):
    """Whether the three fake services run beside the board this session."""
    return random.Random("%d/services" % seed).random() < 0.5


def set_up(seed):
    """The stream of the session's set-up, and the log limit it draws."""
    rng = random.Random("%d/set-up" % seed)
    return rng, rng.choice(LOG_LIMITS)


def _pick(rng, table):
    return rng.choices([n for n, _ in table], [w for _, w in table])[0]


def steps(seed, count, services, groups=True):
    """The session's steps in order, `count` of them, each a list of its
    actions: one more before the main one now and then, the main one, one
    of the later ones after it now and then, and those of the later rounds'
    groups (`groups`)."""
    for step in range(count):
        out = []
        more = random.Random("%d/%d/more" % (seed, step))
        if more.random() < MORE_RATE:
            out.append(Step("%3d+" % step, _pick(more, MORE + (MORE_SERVICES if services else ())), more))
        rng = random.Random("%d/%d" % (seed, step))
        act = _pick(rng, ACTIONS)
        if random.Random("%d/%d/schedule" % (seed, step)).random() < SCHEDULE_RATE:
            act = "a_content" if services else "a_schedule"
        out.append(Step("%3d" % step, act, rng))
        new = random.Random("%d/%d/new" % (seed, step))
        if new.random() < NEW_RATE:
            out.append(Step("%3d*" % step, _new_action(seed, step, new, services), new))
        if groups:
            for name, rate, table, table_services in GROUPS:
                g = random.Random("%d/%d/%s" % (seed, step, name))
                if g.random() < rate:
                    out.append(Step("%3d/%s" % (step, name), _pick(g, table + (table_services if services else ())), g))
        yield out


def _new_action(seed, step, rng, services):
    if services and random.Random("%d/%d/diag" % (seed, step)).random() < DIAG_RATE:
        return "a_diag"
    return _pick(rng, NEW + (NEW_SERVICES if services else ()))


def plan(seed, count, groups=True):
    """A session's plan without a board: (services, log limit, [(label,
    action)])."""
    services = with_services(seed)
    _, logmax = set_up(seed)
    return services, logmax, [(s.label.strip(), s.action)
                              for group in steps(seed, count, services, groups) for s in group]


def plan_line(seed, count, groups=True):
    """plan() as one line: "SEED:STEPS services=yes|no logmax=N [groups=yes]
    LABEL:ACTION ...", without the later rounds' groups where `groups` is
    false (the plans recorded before them)."""
    services, logmax, acts = plan(seed, count, groups)
    return "%d:%d services=%s logmax=%d%s %s" % (seed, count, "yes" if services else "no", logmax,
                                                 " groups=yes" if groups else "",
                                                 " ".join("%s:%s" % (label, act[2:]) for label, act in acts))
