export { classifyEnvFile, compareEnvFiles, sortEnvFiles, type EnvFileClassification } from "./classify";
export { ModeChip } from "./ModeChip";
export { isNotOnDisk } from "./onDisk";
