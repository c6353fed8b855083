# Sourced by the scripts that run sanitizer builds. Every report stops the
# program (UBSan's known RapidJSON report excepted, see ubsan.supp; LeakSanitizer
# skips the system libraries' lifetime caches named in lsan.supp), and a run
# whose log holds a report has failed even if its exit status says otherwise.
sanitizers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$sanitizers_dir/ubsan.supp"
export LSAN_OPTIONS="suppressions=$sanitizers_dir/lsan.supp"

# Prints the sanitizer reports in the given logs; fails when there is any.
sanitizer_reports() {
  ! grep -E -H 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)' "$@"
}
