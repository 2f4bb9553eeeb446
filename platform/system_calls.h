// The one seam between the tools and the system: every system call the
// file set makes, and those of the extraction that writes through it, in
// one table, so that a test can stand in for any of them in process. Each
// entry is bound by name, and each name is data (visit_system_calls()),
// so that a stand-in can be made for every entry without naming it twice.
#ifndef TESSVANE_PLATFORM_SYSTEM_CALLS_H
#define TESSVANE_PLATFORM_SYSTEM_CALLS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// The table; system_calls() starts out with the platform's own.
struct SystemCalls {
    LockOutcome (*lock_directories)(const std::vector<LockRequest>&, std::vector<FileHandle>&, std::vector<FileFacts>&,
                                    long, std::size_t&);
    SysError (*look_at)(const std::string&, Links, FileFacts&);
    SysError (*open_folder)(const std::string&, Links, OpenedFolder&, FileFacts&);
    SysError (*read_link)(const std::string&, std::string&);
    SysError (*write_access)(const std::string&);
    std::uint32_t (*running_user)();
    SysError (*owned_by_running_user)(const std::string&, const FileFacts&, bool&);
    SysError (*open_for_reading)(const std::string&, Links, FileHandle&, FileFacts&);
    SysError (*create_exclusive)(const std::string&, FileHandle&);
    bool (*copy_attributes)(const FileHandle&, const FileFacts&, const std::string&, FileFacts&);
    SysError (*link_file)(const std::string&, const std::string&);
    // The caller supplies the memory as a writable pointer and its size, so an entry can use it as
    // working space but has to stay within that size.
    SysError (*copy_into_new_file)(const std::string&, const FileFacts&, const std::string&, unsigned char*,
                                   std::size_t);
    SysError (*copy_over_file)(const std::string&, const std::string&, const FileFacts&, unsigned char*, std::size_t,
                               bool&);
    // This entry has the same type as link_file, move_over and move_no_replace, so the compiler
    // accepts any of the four bound in place of another.
    SysError (*swap_files)(const std::string&, const std::string&);
    SysError (*move_over)(const std::string&, const std::string&);
    SysError (*move_no_replace)(const std::string&, const std::string&);
    SysError (*remove_file)(const std::string&);
    SysError (*make_directory)(const std::string&);
    SysError (*remove_directory)(const std::string&);
    SysError (*probe_sharing)(const std::string&);
    SysError (*final_path)(const std::string&, std::string&);
    SysError (*set_file_attributes)(const std::string&, std::uint32_t);
    bool (*write_all)(const FileHandle&, const unsigned char*, std::size_t);
    ReadEnd (*read_to_end)(const FileHandle&, unsigned char*, std::size_t);
    // Takes the handle by non-const reference, unlike write_all and read_to_end, so the call can
    // change the caller's own handle.
    bool (*close_file)(FileHandle&);
    // The callback returns nothing, so it cannot ask for the listing to stop through its result;
    // the bool belongs to the listing as a whole.
    bool (*list_directory)(const char*, const std::function<void(const char*, EntryType)>&);
    bool (*find_letter_cases)(const std::string&, const std::string&, const std::function<void(const std::string&)>&);
    SysError (*start_writeback)(const std::string&);
    SysError (*sync_path)(const std::string&);
    SysError (*sync_file)(const FileHandle&);
    SysError (*start_file_writeback)(const FileHandle&);
    SysError (*sync_file_system)(const std::string&);
    SysError (*absolute_path)(const std::string&, std::string&);
    unsigned long (*process_id)();
    bool (*random_bits)(std::uint64_t&);
    CleanupTicket (*track_for_cleanup)(const std::string&);
    void (*untrack)(CleanupTicket);
    void (*hold_signals)();
    int (*held_signal)();
    // Never returns in the tools; a test's stand-in may.
    void (*end_by_signal)(int);
};

// The table every caller goes through.
SystemCalls& system_calls();

// Hands `visitor` every entry of the table, in declaration order, as
// visitor.template entry<&SystemCalls::name>("name").
template <typename Visitor>
void visit_system_calls(Visitor& visitor) {
    // A new entry needs a line here as well as its declaration and its binding in system_calls().
    // Leaving it out still compiles, but visitors then never see the entry. The visitor is taken
    // by non-const reference, so it must be a named object and can gather state from call to call.
    visitor.template entry<&SystemCalls::lock_directories>("lock_directories");
    visitor.template entry<&SystemCalls::look_at>("look_at");
    visitor.template entry<&SystemCalls::open_folder>("open_folder");
    visitor.template entry<&SystemCalls::read_link>("read_link");
    visitor.template entry<&SystemCalls::write_access>("write_access");
    // The member types differ from line to line, so entry() needs a parameter such as template
    // <auto Member>, and has to deduce the result and arguments; this one takes no arguments and
    // returns an integer.
    visitor.template entry<&SystemCalls::running_user>("running_user");
    visitor.template entry<&SystemCalls::owned_by_running_user>("owned_by_running_user");
    visitor.template entry<&SystemCalls::open_for_reading>("open_for_reading");
    visitor.template entry<&SystemCalls::create_exclusive>("create_exclusive");
    visitor.template entry<&SystemCalls::copy_attributes>("copy_attributes");
    visitor.template entry<&SystemCalls::link_file>("link_file");
    visitor.template entry<&SystemCalls::copy_into_new_file>("copy_into_new_file");
    visitor.template entry<&SystemCalls::copy_over_file>("copy_over_file");
    visitor.template entry<&SystemCalls::swap_files>("swap_files");
    visitor.template entry<&SystemCalls::move_over>("move_over");
    visitor.template entry<&SystemCalls::move_no_replace>("move_no_replace");
    visitor.template entry<&SystemCalls::remove_file>("remove_file");
    visitor.template entry<&SystemCalls::make_directory>("make_directory");
    visitor.template entry<&SystemCalls::remove_directory>("remove_directory");
    visitor.template entry<&SystemCalls::probe_sharing>("probe_sharing");
    visitor.template entry<&SystemCalls::final_path>("final_path");
    visitor.template entry<&SystemCalls::set_file_attributes>("set_file_attributes");
    visitor.template entry<&SystemCalls::write_all>("write_all");
    visitor.template entry<&SystemCalls::read_to_end>("read_to_end");
    visitor.template entry<&SystemCalls::close_file>("close_file");
    visitor.template entry<&SystemCalls::list_directory>("list_directory");
    visitor.template entry<&SystemCalls::find_letter_cases>("find_letter_cases");
    visitor.template entry<&SystemCalls::start_writeback>("start_writeback");
    visitor.template entry<&SystemCalls::sync_path>("sync_path");
    visitor.template entry<&SystemCalls::sync_file>("sync_file");
    visitor.template entry<&SystemCalls::start_file_writeback>("start_file_writeback");
    visitor.template entry<&SystemCalls::sync_file_system>("sync_file_system");
    visitor.template entry<&SystemCalls::absolute_path>("absolute_path");
    visitor.template entry<&SystemCalls::process_id>("process_id");
    visitor.template entry<&SystemCalls::random_bits>("random_bits");
    visitor.template entry<&SystemCalls::track_for_cleanup>("track_for_cleanup");
    visitor.template entry<&SystemCalls::untrack>("untrack");
    visitor.template entry<&SystemCalls::hold_signals>("hold_signals");
    visitor.template entry<&SystemCalls::held_signal>("held_signal");
    visitor.template entry<&SystemCalls::end_by_signal>("end_by_signal");
}

#endif  // TESSVANE_PLATFORM_SYSTEM_CALLS_H
