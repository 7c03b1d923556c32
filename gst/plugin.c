/* The Varq plugin: type detection and the decoder element. */
#include <gst/gst.h>

#include "varq_typefind.h"
#include "varqdec.h"

#ifndef PACKAGE
/* GST_PLUGIN_DEFINE uses PACKAGE in its expansion, so a build that doesn't set it needs this
   default. */
#define PACKAGE "varq-tools"
#endif

/* Stops at the first failure; returning FALSE makes GStreamer reject the plugin. */
static gboolean plugin_init(GstPlugin* plugin) {
  return varq_typefind_register(plugin) &&
         gst_element_register(plugin, "varqdec", GST_RANK_PRIMARY, GST_TYPE_VARQ_DEC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, varq, "Varq audio decoding", plugin_init,
                  VARQ_GST_VERSION, "LGPL", PACKAGE, "https://varq.example.org/")
