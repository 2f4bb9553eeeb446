// The states of a set and of its members, by name, and what must hold in
// each (see file_set.h for how one leads to the next). A call in a state
// that does not allow it, or a state whose invariants are broken, is a
// fault of the code, never a failure of the run: it ends the run with a
// text of its own, having removed what the run made.
#include <cstdio>

#include "fileset/set_data.h"

namespace fileset_internal {

namespace {

// Exit status of an internal error.
constexpr int MISUSE_STATUS = 70;

// The states as the internal-error text names them, in declaration order.
constexpr const char* SET_STATE_NAMES[] = {"open", "locked", "committing", "committed", "rolled back"};
constexpr const char* MEMBER_STATE_NAMES[] = {"declared", "inspected", "staged", "placed", "committed"};

// Ends the run after its internal error was said.
[[noreturn]] void end_after_internal_error() {
    static_cast<void>(std::fflush(stderr));
    remove_tracked_and_exit(MISUSE_STATUS);
}

// Ends the run on a broken invariant: `what` of member `index`, or of the
// set where it is NO_MEMBER.
[[noreturn]] void broken(const FileSetData& set, std::size_t index, const char* what) {
    if (index == NO_MEMBER) {
        static_cast<void>(
            std::fprintf(stderr, "internal error: a file set that is %s %s\n", set_state_name(set.state), what));
    } else {
        static_cast<void>(std::fprintf(stderr, "internal error: member %zu (%s) of a file set that is %s %s\n", index,
                                       member_state_name(set.members[index].state), set_state_name(set.state), what));
    }
    end_after_internal_error();
}

}  // namespace

const char* set_state_name(SetState state) { return SET_STATE_NAMES[static_cast<int>(state)]; }

const char* member_state_name(MemberState state) { return MEMBER_STATE_NAMES[static_cast<int>(state)]; }

void misuse(const char* call, const char* what, const char* state) {
    static_cast<void>(std::fprintf(stderr, "internal error: %s on a %s that is %s\n", call, what, state));
    end_after_internal_error();
}

void require_set(const FileSetData& set, SetState wanted, const char* call) {
    if (set.state != wanted) {
        misuse(call, "file set", set_state_name(set.state));
    }
}

void assert_set_state(const FileSetData& set) {
    const bool something_stays = set.left_used > set.left_before;
    switch (set.state) {
        case SetState::open:
            // Nothing made yet: no lock kept, no name, no record.
            if (!set.locks.empty() || !set.begun_folders.empty() || !set.intent_records.empty()) {
                broken(set, NO_MEMBER, "holds locks, flags or records");
            }
            break;
        case SetState::locked:
        case SetState::committing:
            if (!set.intent_records.empty() && set.state == SetState::locked) {
                broken(set, NO_MEMBER, "has an intent record before its commit");
            }
            if (set.state == SetState::committing && set.intent_records.size() != set.begun_folders.size()) {
                broken(set, NO_MEMBER, "moves without a record in each of its folders");
            }
            break;
        case SetState::committed:
            if (!something_stays && (!set.intent_records.empty() || !set.begun_flags.empty())) {
                broken(set, NO_MEMBER, "keeps its records or flags with nothing left behind");
            }
            break;
        case SetState::rolled_back:
            break;  // what it made goes with the drop; its members are checked below
    }
    for (std::size_t at = 0; at < set.members.size(); ++at) {
        const Member& member = set.members[at];
        const bool temporary = member.temporary_ticket != NO_TICKET;
        switch (member.state) {
            case MemberState::declared:
            case MemberState::inspected:
                if (temporary || member.commit != Commit::waiting || member.written.is_open()) {
                    broken(set, at, "has made something before it was staged");
                }
                if (member.state == MemberState::declared && set.state != SetState::open) {
                    broken(set, at, "was never looked at");
                }
                break;
            case MemberState::staged:
                // Its temporary is tracked until it is moved (a folder made
                // for a member inside holds it, as does an undo's name).
                if (!temporary && !new_at_name(member.commit) && set.state == SetState::locked) {
                    broken(set, at, "has no temporary");
                }
                break;
            case MemberState::placed:
                if (set.state != SetState::committing || !new_at_name(member.commit)) {
                    broken(set, at, "is placed outside the moves");
                }
                break;
            case MemberState::committed:
                if (set.state != SetState::committed || temporary || member.kept_ticket != NO_TICKET) {
                    broken(set, at, "is committed with names still tracked");
                }
                break;
        }
        if (set.state == SetState::rolled_back && new_at_name(member.commit) && !something_stays) {
            broken(set, at, "holds its new bytes after the undo, with nothing left behind");
        }
    }
}

}  // namespace fileset_internal
