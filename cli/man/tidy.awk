# SPDX-License-Identifier: MIT
# scdoc's paragraph breaks where a man page reader skips them: right after a heading, or
# before a heading or another break; one before the end of an indent goes after it.
pending && /^\.RE( |$)/ { print; previous = $0; next }
pending {
    pending = 0
    if ($0 !~ /^\.(SH|SS|P|PP|TP)( |$)/) print ".P"
}
/^\.P$/ {
    if (previous !~ /^\.(SH|SS|TH)( |$)/) pending = 1
    previous = $0
    next
}
{ print; previous = $0 }
