/*
 * Builds the process-wide table of function pointers on the first call to system_calls() and hands
 * out a reference to that same table on each call. Callers reach the platform functions through
 * its pointers, so an entry overwritten through the reference takes effect for later calls
 * everywhere.
 */
#include "platform/system_calls.h"

SystemCalls& system_calls() {
    // Bound by name, so that two entries of one type cannot trade places.
    static SystemCalls table = [] {
        // The empty braces set the whole table to null first, so an entry added to the struct but
        // not bound below stays a null pointer instead of an indeterminate one, and calling it is
        // undefined.
        SystemCalls made{};
        made.lock_directories = lock_directories;
        made.look_at = look_at;
        made.open_folder = open_folder;
        made.read_link = read_link;
        made.write_access = write_access;
        made.running_user = running_user;
        made.owned_by_running_user = owned_by_running_user;
        made.open_for_reading = open_for_reading;
        made.create_exclusive = create_exclusive;
        made.copy_attributes = copy_attributes;
        made.link_file = link_file;
        made.copy_into_new_file = copy_into_new_file;
        made.copy_over_file = copy_over_file;
        made.swap_files = swap_files;
        made.move_over = move_over;
        made.move_no_replace = move_no_replace;
        made.remove_file = remove_file;
        made.make_directory = make_directory;
        made.remove_directory = remove_directory;
        made.probe_sharing = probe_sharing;
        made.final_path = final_path;
        made.set_file_attributes = set_file_attributes;
        made.write_all = write_all;
        made.read_to_end = read_to_end;
        made.close_file = close_file;
        made.list_directory = list_directory;
        made.find_letter_cases = find_letter_cases;
        made.start_writeback = start_writeback;
        made.sync_path = sync_path;
        made.sync_file = sync_file;
        made.start_file_writeback = start_file_writeback;
        made.sync_file_system = sync_file_system;
        made.absolute_path = absolute_path;
        made.process_id = process_id;
        made.random_bits = random_bits;
        made.track_for_cleanup = track_for_cleanup;
        made.untrack = untrack;
        made.hold_signals = hold_signals;
        made.held_signal = held_signal;
        made.end_by_signal = end_by_signal;
        return made;
    }();
    // The reference is not const, which is what lets a test replace an entry; nothing here
    // restores the platform's function, so whoever replaces one has to keep the old pointer and
    // put it back.
    return table;
}
