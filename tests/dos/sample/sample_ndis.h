/* The NDIS side of the sample driver: a MAC module that loops every frame it is given back to the
 * protocol bound to it. */
#ifndef QIV_SAMPLE_NDIS_H
#define QIV_SAMPLE_NDIS_H

/* Called from INIT: opens PROTMAN$, finds the PROTOCOL.INI section whose DRIVERNAME is
 * `device_name` (e.g. "SAMPLE$"), takes that section's name as the module name and registers the
 * module. Prints one line either way; 0 on success. Everything it keeps is resident data. */
int sample_ndis_init(const char* device_name);

#endif
