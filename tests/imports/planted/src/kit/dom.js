import { first } from "../drawer/first.js";

export const el = () => first;
