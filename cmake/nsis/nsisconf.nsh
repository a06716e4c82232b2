; SPDX-License-Identifier: MIT
; makensis reads this in place of the system's nsisconf.nsh (NSISCONFDIR, set
; by cmake/makensis-amd64): installers for 64-bit Windows.
Target amd64-unicode
