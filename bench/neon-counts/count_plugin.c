/* A qemu-user TCG plugin: the dynamic counts of the instructions of the functions whose symbol
 * contains a text (match=TEXT, default bytemask_neon): all of them, the load and the store
 * instructions (an instruction, not its accesses: an ldp of two vectors counts once), and
 * those of them that address the stack. Written at exit to the file COUNT_OUT names (standard
 * error without it): one line "insns=N loads=N stores=N stack_loads=N stack_stores=N", then
 * the instructions of each function, "N symbol". The counters are plain additions inlined
 * into the translated code, so only one thread may run the counted functions. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

enum { INSNS, LOADS, STORES, STACK_LOADS, STACK_STORES, COUNTERS };
static const char* const counter_name[COUNTERS] = {"insns", "loads", "stores", "stack_loads", "stack_stores"};
static uint64_t counter[COUNTERS];

#define SYMBOLS 256
static char* symbol_name[SYMBOLS];
static uint64_t symbol_insns[SYMBOLS];
static int symbols;
static const char* match = "bytemask_neon";

static uint64_t* symbol_counter(const char* symbol) {
  for (int i = 0; i < symbols; i++)
    if (strcmp(symbol_name[i], symbol) == 0) return &symbol_insns[i];
  if (symbols == SYMBOLS) return &symbol_insns[SYMBOLS - 1];
  symbol_name[symbols] = strdup(symbol);
  return &symbol_insns[symbols++];
}

static void count(struct qemu_plugin_insn* insn, uint64_t* where) {
  qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, where, 1);
}

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  const size_t n = qemu_plugin_tb_n_insns(tb);
  for (size_t i = 0; i < n; i++) {
    struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    const char* symbol = qemu_plugin_insn_symbol(insn);
    if (symbol == NULL || strstr(symbol, match) == NULL) continue;
    count(insn, &counter[INSNS]);
    count(insn, symbol_counter(symbol));
    char* text = qemu_plugin_insn_disas(insn);
    const char* mnemonic = text;
    while (*mnemonic == ' ' || *mnemonic == '\t') mnemonic++;
    const int load = strncmp(mnemonic, "ld", 2) == 0, store = strncmp(mnemonic, "st", 2) == 0;
    if (load || store) {
      count(insn, &counter[load ? LOADS : STORES]);
      if (strstr(mnemonic, "[sp") != NULL) count(insn, &counter[load ? STACK_LOADS : STACK_STORES]);
    }
    free(text);
  }
}

static void at_exit(qemu_plugin_id_t id, void* unused) {
  (void)id, (void)unused;
  const char* name = getenv("COUNT_OUT");
  FILE* out = name != NULL ? fopen(name, "w") : NULL;
  if (out == NULL) out = stderr;
  for (int c = 0; c < COUNTERS; c++) fprintf(out, "%s%s=%" PRIu64, c ? " " : "", counter_name[c], counter[c]);
  fputc('\n', out);
  for (int i = 0; i < symbols; i++) fprintf(out, "%" PRIu64 " %s\n", symbol_insns[i], symbol_name[i]);
  if (out != stderr) fclose(out);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
  (void)info;
  for (int i = 0; i < argc; i++)
    if (strncmp(argv[i], "match=", 6) == 0) match = argv[i] + 6;
  qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
  qemu_plugin_register_atexit_cb(id, at_exit, NULL);
  return 0;
}
