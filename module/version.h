/* The product's name and version, in one place: the module's about text, the
   Windows version resources of the DLL and of sehost.exe, `sehost --version`
   and the release package's name all take them from here. Plain preprocessor
   definitions, because windres reads this file too (module/version.rc). */
#ifndef ORLIN_MODULE_VERSION_H
#define ORLIN_MODULE_VERSION_H

#define ORLIN_PRODUCT_NAME "Orlin SYSTEM_2 (WAV Loader)"
#define ORLIN_COMPANY_NAME "Orlin"
#define ORLIN_COPYRIGHT "Copyright (C) Orlin. Provided as is, without warranty; terms of use in LICENSE."

/* Version 2.90: the minor number is written with two digits, as the text
   shows it. */
#define ORLIN_VERSION_MAJOR 2
#define ORLIN_VERSION_MINOR 90

#define ORLIN_VERSION_STR_(x) #x
#define ORLIN_VERSION_STR(x) ORLIN_VERSION_STR_(x)
/* "2.90" */
#define ORLIN_VERSION_TEXT ORLIN_VERSION_STR(ORLIN_VERSION_MAJOR) "." ORLIN_VERSION_STR(ORLIN_VERSION_MINOR)

#endif
