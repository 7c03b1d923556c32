/*
 * Prints the two help texts through say. The short one is fixed text; the long one is built from
 * five blocks and takes an EncoderSettings, whose current values it prints as the defaults, so the
 * caller must fill that in first. Strings go to say as formats, so a percent sign meant literally
 * has to be doubled. The option names, ranges and limits are plain text here and have to be kept
 * in step with the code by hand.
 */
#include "encoder/command_line.h"
#include "encoder/messages.h"

namespace varq::enc {

// The two usage lines, the four presets with their bitrates and three of the examples stand in the
// long help as well, so a change to one has to be made in the other too.
void print_short_help() {
  // In the headings \x1b[1m turns bold on and \x1b[0m turns it off. The \r returns to the start of
  // the line, so that the heading overwrites the code where a console prints it as text. The
  // character right after \x1b must not be a hexadecimal digit, since the escape would take it in.
  say("\n"
      "\x1b[1m\rusage:\x1b[0m\n"
      "  vqpenc [--options] <Input_File>\n"
      "  vqpenc [--options] <Input_File> <Output_File>\n"
      "  Option values that are not numbers where numbers are due end the run (exit 1).\n"
      "\n"
      "\x1b[1m\rStandard options:\x1b[0m\n"
      "  --silent       do not write any message to the console (dflt: off)\n"
      "  --version      print the version and exit\n"
      "  --deleteinput  delete input file after encoding        (dflt: off)\n"
      "  --overwrite    overwrite existing destination file     (dflt: off)\n"
      "  --fade sec     fade in and out with 'sec' duration     (dflt: 0.0)\n"
      "\n"
      "\x1b[1m\rProfile Options (Quality Presets):\x1b[0m\n"
      "  --thumb        low quality/internet, (typ.  58... 86 kbps)\n"
      "  --radio        medium (MP3) quality, (typ. 112...152 kbps)\n"
      "  --standard     high quality (dflt),  (typ. 142...184 kbps)\n"
      "  --xtreme       extreme high quality, (typ. 168...212 kbps)\n"
      "\n"
      "\x1b[1m\rExamples:\x1b[0m\n"
      "  vqpenc inputfile.wav\n"
      "  vqpenc inputfile.wav outputfile.vrq\n"
      "  vqpenc --xtreme inputfile.pac outputfile.vrq\n"
      "  vqpenc --silent --radio inputfile.pac outputfile.vrq\n"
      "\n"
      "For further information see the file 'MANUAL.TXT' or use option --longhelp.\n"
      "\n");
}

namespace {

void print_file_blocks() {
  say("\n"
      "\x1b[1m\rusage:\x1b[0m\n"
      "  vqpenc [--options] <Input_File>\n"
      "  vqpenc [--options] <Input_File> <Output_File>\n"
      "  vqpenc [--options] <List_of_Input_Files> <Output_File>        (not yet supp.)\n"
      "  vqpenc [--options] <List_of_Input_Files> <Output_Directory>   (not yet supp.)\n"
      "  Option values that are not numbers where numbers are due end the run (exit 1).\n"
      "\n"
      "\n");
  // The rates, channel limit and sample widths restate what open_input accepts, so a change to
  // supported_rate, supported_bits or kMaxInputChannels needs one here. Other rates are not turned
  // away at once: open_input tries to resample them first.
  say("\x1b[1m\rInput_File must be:\x1b[0m\n"
      "  -                for stdin (only RIFF WAVE files)\n"
      "  /dev/audio       for soundcard (OSS only at the moment), 44.1 kHz\n"
      "  *.wav            RIFF WAVE file (PCM or float, plain or extensible format)\n"
      "  *.raw/cdr        Raw PCM, 2 channels, 16 bit, 44.1 kHz, little endian\n"
      "  *.pac/lpac       LPAC file                (needs LPAC 1.36+ for Windows)\n"
      "  *.fla/flac       FLAC file                (needs FLAC 1.03+ for Windows)\n"
      "  *.ape            Monkey's Audio APE file  (needs MAC 3.96b2...7)\n"
      "  *.rka/rkau       RK Audio file            (offical binaries do not work)\n"
      "  *.sz             SZIP file\n"
      "  *.shn            Shorten file             (needs Shorten 3.4+ for Windows)\n"
      "  *.ofr            OptimFROG file\n"
      "\n"
      "Currently only 32, 37.8, 44.1 and 48 kHz, 1...8 channels, 8...32 bit linear PCM\n"
      "and 32 or 64 bit float (+-1.0 is full scale) are supported. A WAVE data length\n"
      "of 0 or of 0x7FFFF000 and above is not trusted: the input is read to its end.\n"
      "When using one of the lossless compressed formats, a proper binary\n"
      "must be installed within the system's search path.\n"
      "\n"
      "\x1b[1m\rOutput_File must be (otherwise file name is generated from Input_File):\x1b[0m\n"
      "  *.vrq            Varq file name \n"
      "  *.vqx/vqp        old extentions known as Quorvex\n"
      "  -                for stdout\n"
      "  /dev/null        for trash can\n"
      "\n"
      "\n");
}

// Nothing here is read from the settings: the words marking a default, on --standard and
// --interactive for example, are part of the text.
void print_profile_blocks() {
  say("\x1b[1m\rProfile Options (Quality Presets):\x1b[0m\n"
      "  --telephone      lowest quality,       (typ.  32... 48 kbps)\n"
      "  --thumb          low quality/internet, (typ.  58... 86 kbps)\n"
      "  --radio          medium (MP3) quality, (typ. 112...152 kbps)\n"
      "  --standard       high quality (dflt),  (typ. 142...184 kbps)\n"
      "  --xtreme         extreme high quality, (typ. 168...212 kbps)\n"
      "  --insane         extreme high quality, (typ. 232...268 kbps)\n"
      "  --braindead      extreme high quality, (typ. 232...278 kbps)\n"
      "\n"
      "\n");
  say("\x1b[1m\rFile/Message handling:\x1b[0m\n"
      "  --silent         do not write any message to the console, nor let the\n"
      "                   decoders do so; questions that need an answer are shown\n"
      "  --version        print the version and exit (first argument only)\n"
      "  --verbose        increase verbosity (dflt: off)\n"
      "  --longhelp       print this help text\n"
      "  --stderr fn      append messages to file 'fn'\n"
      "  --neveroverwrite never overwrite existing destination file\n"
      "  --interactive    ask before overwrite existing destination file (dflt)\n"
      "  --overwrite      overwrite existing destination file\n"
      "  --deleteinput    delete input file after encoding (dflt: off)\n"
      "\n"
      "\n");
  say("\x1b[1m\rTagging (uses APE 2.0 tags):\x1b[0m\n"
      "  --tag key=value  Add tag \"key\" with \"value\" as contents\n"
      "  --tagfile key=f  dto., take value from a file 'f'\n"
      "  --tagfile key    dto., take value from console\n"
      "  --artist 'value' shortcut for --tag 'Artist=value'\n"
      "  --album 'value'  shortcut for --tag 'Album=value'\n"
      "                   other possible keys are: debutalbum, publisher, conductor,\n"
      "                   title, subtitle, track, comment, composer, copyright,\n"
      "                   publicationright, filename, recordlocation, recorddate,\n"
      "                   ean/upc, year, releasedate, genre, media, index, isrc,\n"
      "                   abstract, bibliography, introplay, media, language, ...\n"
      "                   Text that is valid UTF-8 is stored as it is, other text is\n"
      "                   taken as Latin-1 (ID3v1 tags of the input always are).\n"
      "\n"
      "\n");
}

// The times are shown with one decimal place, so a setting of 0.04 would appear as 0.0. The casts
// spell out the promotion of float to double that a variable argument list makes anyway.
void print_audio_block(const EncoderSettings& s) {
  say("\x1b[1m\rAudio processing:\x1b[0m\n");
  say("  --skip x         skip the first x seconds  (dflt: %3.1f)\n", double(s.skip));
  say("  --dur x          stop encoding after at most x seconds of encoded audio\n");
  say("  --fade x         fadein+out in seconds\n");
  say("  --fadein x       fadein  in seconds (dflt: %3.1f)\n", double(s.fadein));
  say("  --fadeout x      fadeout in seconds (dflt: %3.1f)\n", double(s.fadeout));
  say("  --fadeshape x    fade shape (dflt: %3.1f),\n", double(s.fadeshape));
  // The address and the page name are joined with nothing between them, so kWebAddress has to end
  // in its own separator.
  say("                   see %sfadeshape.html\n", kWebAddress);
  // Only the left factor is printed; a right factor that differed would not show here.
  say("  --scale x        scale input signal by x (dflt: %7.5f)\n", double(s.scale_left));
  say("  --scale x,y      scale input signal, separate for each channel\n");
}

void print_expert_blocks(const EncoderSettings& s) {
  say("\x1b[1m\rExpert settings:\x1b[0m\n");
  say("==Masking thresholds======\n");
  say("  --quality x      set Quality to x (dflt: 5)\n");
  say("  --nmt x          set NMT value to x dB (dflt: %4.1f)\n", double(s.NMT));
  say("  --tmn x          set TMN value to x dB (dflt: %4.1f)\n", double(s.TMN));
  say("  --pns x          set PNS value to x dB (dflt: %4.1f)\n", double(s.PNS));
  say("==ATH/Bandwidth settings==\n");
  // The coded bandwidth depends on the input's rate, unknown here: show the setting itself.
  say("  --bw x           maximum bandwidth in Hz (dflt: %4.1f kHz)\n", s.bw * 0.001);
  // The value 0 switches this off, as code_frame applies the minimum only above 0.
  say("  --minSMR x       minimum SMR of x dB over encoded bandwidth (dflt: %2.1f)\n",
      double(s.minSMR));
  // The argument is one number of three digits: 550 asks for curve 5 with yy = 50. The default
  // curve is named in the text and not read from the settings.
  say("  --ltq xyy        x=0: ISO threshold in quiet (not recommended)\n"
      "                   x=1: more sensitive threshold in quiet (Aldor)\n"
      "                   x=2: even more sensitive threshold in quiet (Cavel)\n"
      "                   x=3: Berin\n"
      "                   x=4: Aldor-Berin Mix\n"
      "                   x=5: minimum of Berin and Aldor (dflt)\n"
      "                   y=00...99: HF roll-off (00:+30 dB, 99:-30 dB @20 kHz\n");
  // The + flag prints the sign of positive values too, so that 0 appears as +0.0 and reads as an
  // offset.
  say("  --ltq_gain x     add offset of x dB to chosen ltq (dflt: %+4.1f)\n", double(s.ltq_gain));
  say("  --ltq_max x      maximum level for ltq (dflt: %4.1f dB)\n", double(s.ltq_max));
  // %g leaves out trailing zeros, so 1 shows as 1 and not as 1.0.
  say("  --ltq_var x      adaptive threshold in quiet: 0: off, >0: on (dflt: %g)\n",
      double(s.ltq_var));
  say("  --tmpMask x      exploit postmasking: 0: off, 1: on (dflt: %i)\n", s.tmpMask);
}

void print_stuff_block(const EncoderSettings& s) {
  say("==Stuff settings==========\n");
  // With 0, code_frame leaves out the mid/side choice and write_frame sends no flags for it.
  say("  --ms x           Mid/Side Stereo, 0: off, 1: reduced, 2: on, 3: decoupled,\n"
      "                   10: enhanced 1.5/3 dB, 11: 2/6 dB, 12: 2.5/9 dB,\n"
      "                   13: 3/12 dB, 15: 3/oo dB (dflt: %i)\n",
      s.ms);
  // 0 makes code_frame skip the shaping step and quantise without it.
  say("  --ans x          Adaptive Noise Shaping Order: 0: off, 1...6: on (dflt: %i)\n", s.ans);
  say("  --cvd x          ClearVoiceDetection, 0: off, 1: on, 2: dual (dflt: %i)\n", s.cvd);
  say("  --shortthr x     short FFT threshold (dflt: %4.1f)\n", double(s.shortthr));
  say("  --transdet x     slewrate for transient detection (dflt: %3.1f)\n", double(s.transdet));
  say("  --minval x       calculation of MinVal (1:Aldor, 2,3:Berin)\n");
  say("  --noxlevel       use old filterbank clipping solving strategy\n");
  // A model other than kClassicModel shows as tuned, so a further one would need its own branch.
  say("  --model x        psychoacoustic model: tuned, classic (dflt: %s)\n",
      s.model == kClassicModel ? "classic" : "tuned");
  say("\n");
  say("\x1b[1m\rExamples:\x1b[0m\n"
      "  vqpenc inputfile.wav\n"
      "  vqpenc inputfile.wav outputfile.vrq\n"
      "  vqpenc --xtreme inputfile.pac outputfile.vrq\n"
      "  vqpenc --silent --radio --pns 0.25 inputfile.pac outputfile.vrq\n"
      "  vqpenc --nmt 12 --tmn 28 inputfile.pac outputfile.vrq\n"
      "\n"
      "For further information see the file 'MANUAL.TXT'.\n"
      "\n");
}

}  // namespace

// The order matters for the layout: print_stuff_block has only a subheading and continues the
// section that print_expert_blocks opens, and it ends the whole text with the examples and the
// pointer to the manual.
void print_long_help(const EncoderSettings& s) {
  print_file_blocks();
  print_profile_blocks();
  print_audio_block(s);
  print_expert_blocks(s);
  print_stuff_block(s);
}

}  // namespace varq::enc
