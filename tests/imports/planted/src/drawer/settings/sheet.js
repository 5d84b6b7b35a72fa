export const openSheet = () => 0;
