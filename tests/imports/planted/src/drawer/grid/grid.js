export const grid = () => 0;
