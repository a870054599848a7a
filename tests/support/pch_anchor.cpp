// SPDX-License-Identifier: MIT
// The test programs' precompiled GoogleTest and GoogleMock are built with this file.
